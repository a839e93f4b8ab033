/*
 * Answers a request from the first route whose path matches; later ones are not tried, even when
 * the method is refused. `add` cuts a pattern at its "{" into a prefix and a kind of capture,
 * `matches` holds these against the still encoded path, and `respond` decodes the captured part
 * for the handler.
 */
#include "http/router.h"

#include "base/encoding.h"
#include "base/text.h"

namespace solvane::http {

void Router::get(std::string_view pattern, Handler handler) {
  add(/*is_post=*/false, pattern, std::move(handler));
}

void Router::post(std::string_view pattern, Handler handler) {
  add(/*is_post=*/true, pattern, std::move(handler));
}

void Router::add(bool is_post, std::string_view pattern, Handler handler) {
  const auto parts = split_once(pattern, "{");
  if (!parts) {
    // In front, so that a fixed path is found before any pattern.
    routes_.insert(routes_.begin(),
                   {is_post, std::string(pattern), Capture::nothing, std::move(handler)});
    return;
  }
  const Capture capture = parts->second.starts_with('*') ? Capture::rest : Capture::segment;
  // At the end, so patterns that overlap are tried in the order they were added.
  routes_.push_back({is_post, std::string(parts->first), capture, std::move(handler)});
}

bool Router::Route::matches(std::string_view path) const {
  if (!path.starts_with(prefix)) return false;
  const std::string_view rest = path.substr(prefix.size());
  if (capture == Capture::nothing) return rest.empty();
  // With the prefix "/files/", the path "/files/a/b" leaves "a/b", which only `rest` takes;
  // "/files/" leaves nothing and matches neither.
  return !rest.empty() && (capture == Capture::rest || !contains(rest, "/"));
}

void Router::keep_places_of(std::function<bool(const Request&)> own) { own_ = std::move(own); }

Response Router::respond(Request& request) const {
  for (const Route& route : routes_) {
    if (!route.matches(request.path)) continue;
    const bool allowed = route.is_post ? request.method == "POST"
                                       : request.method == "GET" || request.method == "HEAD";
    if (!allowed) return empty_response(405).with("Allow", route.is_post ? "POST" : "GET,HEAD");
    request.parameter = percent_decode(std::string_view(request.path).substr(route.prefix.size()));
    // Checked after decoding, since an escape such as "%FF" can yield bytes that are not UTF-8.
    if (!is_valid_utf8(request.parameter) || !request.query_is_text) {
      return text_response(400, "Invalid UTF-8 in the URL");
    }
    return route.handler(request);
  }
  return empty_response(404);
}

}  // namespace solvane::http
