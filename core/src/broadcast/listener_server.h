#pragma once

// The built-in listener server: one FFmpeg encoder per mount and one for HLS, run from the
// "server" document, with the listeners of every mount served by `ListenerFanout`.
//
// Any thread may call anything here. Locks, never two at once: the mount list, the HLS encoder,
// the config; an encoder's or a mount's own locks may be taken inside the first two.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/feeds.h"
#include "base/guarded.h"
#include "base/json.h"
#include "broadcast/hls_segments.h"
#include "broadcast/listener_fanout.h"
#include "broadcast/mount.h"
#include "ffmpeg/supervisor.h"

namespace solvane {

/// A running mount with its encoder.
struct MountEntry {
  std::shared_ptr<Mount> mount;
  std::shared_ptr<OutputState> encoder;
};

struct ListenerServerLinks {
  /// The encoders' working folder, where the HLS files land.
  fs::path hls_dir;
  FeedSubscribers& feeds;
  StreamLog log;
  /// The screens' picture is out of date: an encoder's state or a listener count changed.
  std::function<void()> changed;
};

class ListenerServer {
 public:
  /// Threads that send to listeners.
  static constexpr std::size_t kSenderThreads = 2;

  explicit ListenerServer(ListenerServerLinks links);
  ~ListenerServer();

  const ListenerServerLinks links;
  /// Replaced by the now-playing update; the MP3 and AAC mounts carry it.
  StreamTitle title;
  Guarded<std::vector<MountEntry>> mounts;
  Guarded<std::shared_ptr<OutputState>> hls_encoder;
  HlsSegments hls_segments{links.hls_dir};
  /// The document of the last `server_start`; the defaults until then.
  Guarded<Json> config;
  /// Encoders told to stop whose supervisors may not have ended yet: they use `links.feeds`, so
  /// the server waits for them when it goes.
  Guarded<std::vector<std::shared_ptr<OutputState>>> stopping;
  ListenerFanout fanout{title, kSenderThreads};
};

/// Stops every encoder, then runs the document: its mounts, the return mount when it is enabled
/// and `has_return_key`, and HLS. Without FFmpeg, or when disabled, nothing runs. The outcome goes
/// to the event log.
void server_start(ListenerServer& server, const Json& document,
                  const std::optional<fs::path>& ffmpeg, bool has_return_key);

/// Ends every encoder and empties the mount list; the listeners of those mounts are let go.
void encoders_stop_all(ListenerServer& server);

/// {"hls": its state or null, "listeners": of the public mounts, "mounts": [...]}.
Json mount_status_list(ListenerServer& server);

/// The first running mount with that path, byte for byte.
std::shared_ptr<Mount> server_find_mount(ListenerServer& server, std::string_view path);

/// Whether `mount` takes another listener from `network` (`http::network_of`): the public mounts
/// together take at most `limit`, the return mount any number. At the limit the public listener
/// furthest behind, when it does not keep up, gives its place, if it listens from the newcomer's
/// network or from one that holds more than its fair share (`http::gives_way_to`). With `count`
/// the listener is counted in at once, under the ticket given; else the ticket is empty and no one
/// gives way.
std::optional<ListenerTicket> server_admit_listener(ListenerServer& server,
                                                    const std::shared_ptr<Mount>& mount,
                                                    std::uint64_t limit, bool count,
                                                    std::string_view network = {});

/// The encoders' arguments, for their tests.
ChildCommand server_mount_args(std::string_view container, std::string_view codec,
                               std::int64_t bitrate);
ChildCommand server_hls_args(const HlsCfg& hls);

}  // namespace solvane
