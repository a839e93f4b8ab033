/*
 * Turns the loosely typed "server" JSON into the values the listener server runs on, dropping or
 * replacing what is unusable instead of reporting it. The public mounts come from server_mounts,
 * which cleans paths and bounds bitrates, and server_mount_list adds the return feed behind them.
 * A mount carries its codec as plain text until mount_codec maps it to a container and encoder.
 * Only station_server_doc reads the store, and nothing here writes to it.
 */
#include "broadcast/server_config.h"

#include <algorithm>

#include "base/text.h"

namespace solvane {
namespace {

constexpr std::int64_t kMinBitrate = 24;
constexpr std::int64_t kMaxBitrate = 320;
constexpr std::int64_t kDefaultBitrate = 128;
constexpr std::int64_t kDefaultReturnBitrate = 64;
constexpr std::uint64_t kDefaultMaxListeners = 500;
constexpr std::int64_t kMinHlsBitrate = 32;
constexpr std::int64_t kMinSegment = 2;
constexpr std::int64_t kMaxSegment = 10;
constexpr std::string_view kReturnMountPath = "return.mp3";

// For a path of slashes alone the search finds nothing and returns npos, which min cuts to the
// length because remove_prefix must not go past the end. Inner slashes and spaces are dropped too:
// "/my live/a.mp3" becomes "mylivea.mp3".
std::string clean_mount_path(std::string_view path) {
  path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
  std::string cleaned;
  for (const char c : path) {
    if (is_ascii_alphanumeric(c) || c == '-' || c == '.' || c == '_') cleaned += c;
  }
  return cleaned;
}

// The type test has to come first, since get_ref throws when the value is not a string.
bool is_text_non_empty(const Json& value) {
  return value.is_string() && !value.get_ref<const std::string&>().empty();
}

}  // namespace

Json server_defaults() {
  return json_literal(R"({
    "enabled": true, "port": 8000, "lan": true, "maxListeners": 500,
    "stationName": "", "description": "", "genre": "", "website": "",
    "mounts": [
      {"path": "live.mp3", "codec": "mp3", "bitrate": 128},
      {"path": "live.aac", "codec": "aac", "bitrate": 96},
      {"path": "live.opus", "codec": "opus", "bitrate": 64}
    ],
    "hls": {"enabled": true, "bitrate": 96, "segment": 4},
    "returnFeed": {"enabled": false, "bitrate": 64}
  })");
}

MountCodec mount_codec(std::string_view codec) {
  if (codec == "aac") return {"audio/aac", "adts", "aac"};
  if (codec == "opus") return {"audio/ogg", "ogg", "opus"};
  if (codec == "vorbis") return {"audio/ogg", "ogg", "vorbis"};
  return {"audio/mpeg", "mp3", "mp3"};
}

std::vector<MountCfg> server_mounts(const Json& mounts) {
  std::vector<MountCfg> list;
  for (const Json& entry : elements(mounts)) {
    const auto path = as_text(member(entry, "path"));
    if (!path) continue;
    MountCfg cfg{
        .path = clean_mount_path(*path),
        .codec = text_at(entry, "codec", "mp3"),
        .bitrate = std::clamp(int_at(entry, "bitrate", kDefaultBitrate), kMinBitrate, kMaxBitrate)};
    // Tested after cleaning, so a path such as "///" yields no mount. Bitrates are limited rather
    // than refused: 1000 becomes 320 and 0 becomes 24.
    if (!cfg.path.empty()) list.push_back(std::move(cfg));
  }
  return list;
}

std::vector<MountCfg> server_mount_list(const Json& server, bool has_return_key) {
  std::vector<MountCfg> list = server_mounts(member(server, "mounts"));
  const Json& feed = member(server, "returnFeed");
  // The feed is opt-in: a missing value or the string "true" leaves it off, whereas HLS and the
  // encoders run unless the value is exactly false.
  if (member(feed, "enabled") == Json(true) && has_return_key) {
    list.push_back({.path = std::string(kReturnMountPath),
                    .codec = "mp3",
                    .bitrate = int_at(feed, "bitrate", kDefaultReturnBitrate),
                    .is_protected = true});
  }
  return list;
}

std::optional<HlsCfg> server_hls(const Json& server) {
  const Json& hls = member(server, "hls");
  if (member(hls, "enabled") == Json(false)) return std::nullopt;
  // Numbers that are absent come from the defaults in HlsCfg, 96 and 4. A segment of 1 is raised
  // to 2 and one of 60 lowered to 10.
  return HlsCfg{
      .bitrate = std::clamp(int_at(hls, "bitrate", HlsCfg{}.bitrate), kMinHlsBitrate, kMaxBitrate),
      .segment = std::clamp(int_at(hls, "segment", HlsCfg{}.segment), kMinSegment, kMaxSegment)};
}

bool server_enabled(const Json& server) { return member(server, "enabled") != Json(false); }

std::uint64_t server_max_listeners(const Json& server) {
  return uint_at(server, "maxListeners", kDefaultMaxListeners);
}

Json station_server_doc(const Store& store) {
  Json server = store_get(store, Doc::server);
  // Assigning by key below needs an object; an array or a string would throw.
  if (!server.is_object()) server = Json::object();
  const auto settings = store_view(store, Doc::settings);
  if (!is_text_non_empty(member(server, "stationName"))) {
    server["stationName"] = member(*settings, "stationName");
  }
  if (!is_text_non_empty(member(server, "description"))) {
    server["description"] = member(*settings, "tagline");
  }
  return server;
}

Json server_merge(const Json& stored, const Json& patch) {
  // Without a stored object the merge starts from an empty one, not from server_defaults.
  Json merged = stored.is_object() ? stored : Json::object();
  if (patch.is_object()) json_deep_merge(merged, patch);
  return merged;
}

}  // namespace solvane
