#pragma once

// The "server" document of the built-in listener server, read into what the server runs.
// Pure functions: any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "store/store.h"

namespace solvane {

/// The default "server" document.
Json server_defaults();

/// One mount as the server runs it.
struct MountCfg {
  /// The last segment of the listener's URL.
  std::string path;
  /// As configured: not trimmed, not lower-cased.
  std::string codec;
  /// kbit/s.
  std::int64_t bitrate = 128;
  /// Only the return mount, which needs the return-feed key.
  bool is_protected = false;
};

/// What a mount's codec text selects. The comparison is exact; any unknown text is MP3.
struct MountCodec {
  std::string_view content_type;
  /// FFmpeg's container format.
  std::string_view container;
  /// The codec handed to the encoder's codec arguments.
  std::string_view encoder;

  bool is_ogg() const { return container == "ogg"; }
};
MountCodec mount_codec(std::string_view codec);

/// The usable entries of a "mounts" array, in its order; anything else yields none.
std::vector<MountCfg> server_mounts(const Json& mounts);

/// The public mounts of the document, and the return mount when it is enabled and a key exists.
std::vector<MountCfg> server_mount_list(const Json& server, bool has_return_key);

struct HlsCfg {
  std::int64_t bitrate = 96;
  /// Seconds.
  std::int64_t segment = 4;
};
/// Nothing when the document switches HLS off.
std::optional<HlsCfg> server_hls(const Json& server);

/// Only the JSON value false switches the encoders off.
bool server_enabled(const Json& server);

/// The limit on listeners of all public mounts together.
std::uint64_t server_max_listeners(const Json& server);

/// The stored document with the station's name and tagline put in where it has no non-empty
/// "stationName" and "description" of its own.
Json station_server_doc(const Store& store);

/// `patch` merged into the stored document; a patch that is not an object merges nothing.
Json server_merge(const Json& stored, const Json& patch);

}  // namespace solvane
