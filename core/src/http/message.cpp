/*
 * Looks up what a request holds, builds the responses that handlers return, and carries a deferred
 * answer back to its connection. The copies of a `Completion` share one `State`, whose `called`
 * flag lets `finish` run once, from a call or from the state's destruction, whichever comes first.
 * In the other direction, the hook from `hang_up` sets `peer_gone`, which the work can read. The
 * builders only fill in status, headers and body.
 */
#include "http/message.h"

#include <atomic>

#include "base/json.h"
#include "base/text.h"

namespace solvane::http {
namespace {

/// The registered types of the extensions that a web application is likely to hold.
constexpr std::pair<std::string_view, std::string_view> kMediaTypes[] = {
    {"aac", "audio/aac"},         {"css", "text/css"},
    {"csv", "text/csv"},          {"flac", "audio/flac"},
    {"gif", "image/gif"},         {"htm", "text/html"},
    {"html", "text/html"},        {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},       {"jpg", "image/jpeg"},
    {"js", "text/javascript"},    {"json", "application/json"},
    {"map", "text/plain"},        {"mjs", "application/javascript"},
    {"mp3", "audio/mpeg"},        {"ogg", "audio/ogg"},
    {"otf", "font/otf"},          {"pdf", "application/pdf"},
    {"png", "image/png"},         {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},          {"txt", "text/plain"},
    {"wasm", "application/wasm"}, {"wav", "audio/wav"},
    {"webp", "image/webp"},       {"woff", "application/font-woff"},
    {"woff2", "font/woff2"},      {"xml", "text/xml"},
};

}  // namespace

struct Completion::State {
  explicit State(std::function<void(Response)> finish) : finish(std::move(finish)) {}
  // A copy would have its own `called` flag and could answer a second time.
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (!called.exchange(true)) finish(empty_response(500));
  }

  std::function<void(Response)> finish;
  std::atomic<bool> called = false;
  std::atomic<bool> peer_gone = false;
};

Completion::Completion(std::function<void(Response)> finish)
    : state_(std::make_shared<State>(std::move(finish))) {}

void Completion::operator()(Response response) const {
  // `exchange` reads and sets the flag in one step, so of two threads that call at the same moment
  // only one finds it false.
  if (!state_->called.exchange(true)) state_->finish(std::move(response));
}

bool Completion::peer_gone() const { return state_->peer_gone.load(); }

std::function<void()> Completion::hang_up() const {
  return [state = std::weak_ptr<State>(state_)] {
    // Once the last copy is gone the lock fails and the hang-up is ignored. If that copy goes
    // while `held` exists, the state is destroyed here, on the thread that runs the hook.
    if (const auto held = state.lock()) held->peer_gone = true;
  };
}

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The view points into `headers`, so it lasts only while they are unchanged.
    if (equals_ignoring_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

std::string Request::query_text(std::string_view name) const {
  const auto found = query.find(name);
  return found == query.end() ? "" : found->second;
}

Response empty_response(int status) { return {.status = status}; }

Response text_response(int status, std::string text) {
  return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(text)};
}

Response content_response(std::string content_type, std::string content) {
  return {200, {{"Content-Type", std::move(content_type)}}, std::move(content)};
}

Response content_response(std::string content_type, SharedBytes content) {
  return {200, {{"Content-Type", std::move(content_type)}}, std::move(content)};
}

Response json_response(const Json& value, int status) {
  return {status, {{"Content-Type", "application/json"}}, json_dump(value)};
}

Response redirect(int status, std::string location) {
  return empty_response(status).with("Location", std::move(location));
}

std::optional<Response> refuse_unless_upgrade(const Request& request) {
  // A missing header reads as empty text and so fails the comparisons below; only the key, whose
  // value is not compared, is tested for presence.
  const auto lower = [&](std::string_view name) {
    return ascii_lower(request.header(name).value_or(""));
  };
  if (request.method != "GET") return text_response(405, "A WebSocket is opened with GET");
  // "Connection" may list several options, as in "keep-alive, Upgrade", so it is searched;
  // "Upgrade" and the version must match whole.
  if (!contains(lower("Connection"), "upgrade") || lower("Upgrade") != "websocket" ||
      lower("Sec-WebSocket-Version") != "13" || !request.header("Sec-WebSocket-Key")) {
    return text_response(400, "Expected a WebSocket upgrade");
  }
  return std::nullopt;
}

std::string_view media_type_of(std::string_view file_name) {
  const std::string extension = ascii_lower(to_text(to_path(file_name).extension()));
  for (const auto& [known, type] : kMediaTypes) {
    // The extension keeps its dot: "Song.MP3" gives ".mp3", and `substr(1)` "mp3". On an empty
    // extension `substr(1)` would throw.
    if (!extension.empty() && extension.substr(1) == known) return type;
  }
  return "application/octet-stream";
}

}  // namespace solvane::http
