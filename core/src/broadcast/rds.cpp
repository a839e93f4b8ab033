/*
 * Sends the current track's text to an RDS encoder over TCP or UDP. Settings are normalized into a
 * fixed shape, and from them and the track a self-contained job is built, or none if sending is
 * off or has no usable target. The job then runs as a background task, so the caller does not wait
 * for the network. Track and station text is reduced to printable ASCII before it goes into the
 * template.
 */
#include "broadcast/rds.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "net/tcp_client.h"
#include "net/udp_socket.h"
#include "store/store.h"

namespace solvane {
namespace {

constexpr std::size_t kLongestHost = 80;
constexpr std::size_t kLongestTemplate = 200;
constexpr std::uint64_t kHighestPort = 65535;
constexpr auto kConnectTimeout = 3s;
constexpr auto kWriteTimeout = 3000ms;

constexpr std::string_view kDefaultTemplate = "RT={artist} - {title}\r\n";
constexpr std::string_view kDefaultTemplateOther = "RT={station} - {show}\r\n";

struct Folding {
  std::u32string_view from;
  char to;
};
/// The accented letters that encoders' character sets are known to lack, with what replaces them.
constexpr std::array kFoldings{
    Folding{U"àáâä", 'a'}, Folding{U"ç", 'c'},  Folding{U"èéêë", 'e'},
    Folding{U"ìíîï", 'i'}, Folding{U"ñ", 'n'},  Folding{U"òóôö", 'o'},
    Folding{U"ùúûü", 'u'}, Folding{U"Ɔɔ", 'O'}, Folding{U"Ɛɛ", 'E'},
};

// Tries the sets in turn; a character found in none of them becomes a question mark, so the text
// keeps its length in characters.
char fold(char32_t c) {
  for (const Folding& folding : kFoldings) {
    if (folding.from.find(c) != std::u32string_view::npos) return folding.to;
  }
  return '?';
}

// Covers the low controls, DEL and the range 0x80 to 0x9F.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::string template_text(const Json& value, std::size_t limit = std::string::npos) {
  return first_chars(as_text(value).value_or(""), limit);
}

}  // namespace

std::string rds_clean_text(std::string_view text) {
  std::string clean;
  for (const char32_t c : to_code_points(text)) {
    // Line ends are dropped here as well, so a title cannot end the encoder's command early; those
    // that the command needs come from the template. "Café" followed by a newline becomes "Cafe".
    if (is_control(c)) continue;
    clean += c < 0x7F ? static_cast<char>(c) : fold(c);
  }
  return clean;
}

std::string rds_host_clean(std::string_view host) {
  std::string clean;
  for (const char c : host) {
    if (clean.size() == kLongestHost) break;
    if (is_ascii_alphanumeric(c) || c == '.' || c == '-' || c == ':') clean += c;
  }
  return clean;
}

Json rds_settings_normalize(const Json& sent) {
  // A port of 70000 is stored as 65535, and a missing one as 0, for which `rds_job_for` makes no
  // job. A protocol other than "udp" becomes "tcp".
  const auto port = as_uint(member(sent, "port"));
  return {{"enabled", bool_at(sent, "enabled")},
          {"protocol", text_at(sent, "protocol") == "udp" ? "udp" : "tcp"},
          {"host", rds_host_clean(text_at(sent, "host"))},
          {"port", port ? std::min(*port, kHighestPort) : 0},
          {"template", template_text(member(sent, "template"), kLongestTemplate)},
          {"templateOther", template_text(member(sent, "templateOther"), kLongestTemplate)}};
}

std::optional<RdsJob> rds_job_for(const Json& rds_settings, const Track& track,
                                  std::string_view show, std::string_view station) {
  // A missing `enabled` counts as off, since an empty optional differs from true too.
  if (as_bool(member(rds_settings, "enabled")) != true) return std::nullopt;
  const std::string host = text_at(rds_settings, "host");
  const auto port = as_uint(member(rds_settings, "port"));
  // Only the low 16 bits count, as the encoder's port.
  if (!port || host.empty() || static_cast<std::uint16_t>(*port) == 0) return std::nullopt;

  const bool other = track_kind_is_short(track.kind);
  const Json& chosen = member(rds_settings, other ? "templateOther" : "template");
  // The default stands in just for a value that is not a string; an empty string counts as a
  // chosen template.
  std::string text = chosen.is_string()
                         ? chosen.get<std::string>()
                         : std::string(other ? kDefaultTemplateOther : kDefaultTemplate);
  // Turns a typed backslash and letter into the real control character. This comes before the
  // values are filled in, so a backslash followed by "n" in a title stays as it is.
  text = replace_all(replace_all(text, "\\r", "\r"), "\\n", "\n");
  // One after the other, so a placeholder inside an earlier value is filled too.
  const std::array<std::pair<std::string_view, std::string>, 5> values{{
      {"{artist}", rds_clean_text(track.artist)},
      {"{title}", rds_clean_text(track.title)},
      {"{show}", rds_clean_text(show.empty() ? station : show)},
      {"{station}", rds_clean_text(station)},
      {"{code}", rds_clean_text(track.code)},
  }};
  // The order of the list matters: "{title}" inside an artist's name is filled, but "{artist}"
  // inside a title stays, as its turn has passed.
  for (const auto& [placeholder, value] : values) text = replace_all(text, placeholder, value);
  return RdsJob{.host = host,
                .port = static_cast<std::uint16_t>(*port),
                .udp = text_at(rds_settings, "protocol") == "udp",
                .text = std::move(text)};
}

void rds_sender(const RdsJob& job, Logger& logger) {
  const std::string address = fmt::format("{}:{}", job.host, job.port);
  // A failure to resolve, to bind or to send ends up in the same result, which is logged once as a
  // warning; there is no second try.
  const auto sent = resolve_first(job.host, job.port).and_then([&](const Endpoint& to) -> Result<> {
    if (!job.udp) return tcp_send_once(to, job.text, kConnectTimeout, kWriteTimeout);
    // Port 0 lets the system pick the local port. The socket lives just for this one datagram.
    return UdpSocket::bind(0).and_then(
        [&](const std::unique_ptr<UdpSocket>& socket) { return socket->send_to(job.text, to); });
  });
  if (!sent) {
    log_event(logger, "rds", fmt::format("RDS encoder {}: {}", address, sent.error()),
              LogLevel::warn);
  }
}

void rds_send_now_playing(RdsOutput& output, const Store& store, const Track& track,
                          std::string_view show, std::string_view station) {
  // Takes a copy of the settings, because the view it reads from is a temporary that goes at the
  // end of this statement.
  const Json settings = member(*store_view(store, Doc::settings), "rds");
  auto job = rds_job_for(settings, track, show, station);
  if (!job) return;
  // The job is moved into the task, so the task does not depend on the caller's track or strings.
  // The logger is held by reference and must outlive the send.
  output.sends.start("rds-send", [job = std::move(*job), &logger = output.logger](
                                     const std::stop_token&) { rds_sender(job, logger); });
}

}  // namespace solvane
