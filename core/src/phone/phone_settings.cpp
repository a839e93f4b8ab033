/*
 * Reads the phone settings as defaults overlaid with what is stored, and turns a submitted
 * document into one that keeps to fixed ranges, lengths and characters. phones_normalise rebuilds
 * the document key by key, so a key it does not name is dropped, and it fails only when no line is
 * left. The helpers correct values instead of refusing them. phone_settings does not run them, so
 * stored values come back as they stand.
 */
#include "base/json.h"
#include "base/text.h"
#include "net/udp_socket.h"
#include "phone/sip_agent.h"
#include "store/store.h"

namespace solvane {
namespace {

constexpr std::size_t kMaxAllowed = 16;

// The upper limit is applied while the value is still unsigned, so a huge number cannot turn
// negative in the cast. With a range of 1024 to 65535, 80 gives 1024 and 70000 gives 65535.
std::int64_t clamp_setting(const Json& cfg, std::string_view key, std::int64_t low,
                           std::int64_t high, std::int64_t fallback) {
  const auto value = as_uint(member(cfg, key));
  if (!value) return fallback;
  return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::min<std::uint64_t>(*value, high)),
                                  low, high);
}

// The limit counts kept characters, not those read: as a prefix, "+49 (30)" becomes "+4930".
std::string keep_chars(std::string_view text, std::size_t limit, bool (*allowed)(char)) {
  std::string kept;
  for (const char c : trim(text)) {
    if (kept.size() == limit) break;
    if (allowed(c)) kept += c;
  }
  return kept;
}

std::string line_name(const Json& line, std::size_t index) {
  std::string name = first_chars(without_controls(trim(text_at(line, "name"))), 24);
  return name.empty() ? fmt::format("Line {}", index + 1) : name;
}

Json normalise_line(const Json& line, std::size_t index) {
  return {{"name", line_name(line, index)},
          {"user", keep_chars(text_at(line, "user"), 32,
                              [](char c) {
                                return is_ascii_alphanumeric(c) || c == '-' || c == '.' || c == '_';
                              })},
          {"gateway", keep_chars(text_at(line, "gateway"), 64,
                                 [](char c) {
                                   return is_ascii_alphanumeric(c) || c == '.' || c == ':' ||
                                          c == '-';
                                 })},
          {"prefix", keep_chars(text_at(line, "prefix"), 8, [](char c) {
             return is_ascii_digit(c) || c == '#' || c == '*' || c == '+';
           })}};
}

std::string normalise_allow(std::string_view text) {
  std::vector<std::string> kept;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size() && kept.size() < kMaxAllowed; ++i) {
    if (i < text.size() && text[i] != ',' && text[i] != ' ' && text[i] != ';') continue;
    const std::string_view piece = text.substr(start, i - start);
    start = i + 1;
    if (!piece.empty() && parse_ip_address(piece)) kept.emplace_back(piece);
  }
  return join(kept, ", ");
}

}  // namespace

Json phone_settings(const Store& store) {
  Json settings = default_phones_doc();
  const auto stored = store_view(store, Doc::phones);
  if (stored && stored->is_object()) {
    // Replaces whole top-level values: a stored "lines" takes the place of the default list and is
    // not merged into it.
    for (const auto& [key, value] : stored->items()) settings[key] = value;
  }
  return settings;
}

Result<Json> phones_normalise(const Json& cfg,
                              const std::function<bool(const std::string&)>& track_known) {
  Json lines = Json::array();
  const Json& given = member(cfg, "lines");
  if (given.is_array()) {
    for (std::size_t i = 0; i < given.size() && i < kPhoneLines; ++i) {
      lines.push_back(normalise_line(given[i], i));
    }
  }
  if (lines.empty()) return fail("Keep at least one line");
  std::int64_t rtp_base = clamp_setting(cfg, "rtpBase", 10000, 60000, 40000);
  // Rounds down to an even port, 40001 to 40000. The lower limit is even itself, so the result
  // stays in range.
  rtp_base &= ~std::int64_t{1};
  std::string hold_track = text_at(cfg, "holdTrack");
  if (!hold_track.empty() && !track_known(hold_track)) hold_track.clear();
  return Json{{"enabled", member(cfg, "enabled") == true},
              {"port", clamp_setting(cfg, "port", 1024, 65535, 5060)},
              {"rtpBase", rtp_base},
              {"allow", normalise_allow(text_at(cfg, "allow"))},
              {"ringSeconds", clamp_setting(cfg, "ringSeconds", 20, 300, 120)},
              {"waitingHears", text_at(cfg, "waitingHears") == "hold" ? "hold" : "program"},
              {"holdTrack", hold_track},
              {"lines", std::move(lines)}};
}

}  // namespace solvane
