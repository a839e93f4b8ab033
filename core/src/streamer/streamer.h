#pragma once

// The studio's streaming destinations and recording outputs: the items of the "outputs"
// document, each run as one supervised FFmpeg child (ffmpeg/supervisor.h) and kept by id in the
// running-outputs map. Starts and stops come from the screens, the schedule, the recovery after a
// restart and the shutdown. Any thread may call anything here; nothing waits for a child.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/feeds.h"
#include "base/guarded.h"
#include "base/json.h"
#include "ffmpeg/supervisor.h"
#include "platform/files.h"

namespace solvane {

struct Store;
struct Vault;

/// What is on air, for the video cards and the stream titles.
struct OverlayTexts {
  std::string title;
  std::string artist;
  std::string show;
  /// The track's ID code: kept, not shown.
  std::string code;
};

struct StreamerLinks {
  /// The children's working folder, which holds the card font "card.ttf" and the video cards'
  /// now-playing text files.
  fs::path temp_dir;
  /// Where a relative recording folder lies: the working folder is wherever the studio started.
  fs::path data_dir;
  Store& store;
  Vault& vault;
  FeedSubscribers& feeds;
  StreamLog log;
  /// Told whenever an output's status or figures change.
  std::function<void()> changed;
};

/// Created once at start and shared with every output's builder. Locks: `running`, then an
/// output's slot; `overlay` and `ffmpeg` are taken alone.
struct Streamer {
  explicit Streamer(StreamerLinks links) : links(std::move(links)) {}

  const StreamerLinks links;
  /// By output id. A stopped output stays with its last status until its next start replaces it.
  Guarded<std::map<std::string, std::shared_ptr<OutputState>, std::less<>>> running;
  Guarded<OverlayTexts> overlay;
  /// Taken by each start: a running child keeps the program it was started with.
  Guarded<std::optional<fs::path>> ffmpeg;
};

inline constexpr std::string_view kNoFfmpeg =
    "FFmpeg not found \u2014 set its location in Settings";

/// A copy of the document's "items"; empty when there are none.
Json::array_t outputs_items(const Store& store);

/// Starts the output unless it runs, and gives its status object ("Unknown output", or the
/// missing FFmpeg).
Result<Json> output_start(const std::shared_ptr<Streamer>& streamer, std::string_view id);
/// Ends the output's child; an id that never ran does nothing.
void output_stop(Streamer& streamer, std::string_view id);

/// With `record`, every "record" output, enabled or not; without, every enabled stream. One
/// element per output in document order: its status, or {"id", "error"}.
Json::array_t outputs_start_all(const std::shared_ptr<Streamer>& streamer, bool record);
void outputs_stop_all(Streamer& streamer, bool record);

/// Starts every output marked "autoStart", as the studio starts; failures are only logged.
void outputs_start_auto(const std::shared_ptr<Streamer>& streamer);

/// Every output that has run, ordered by id.
Json outputs_status_list(const Streamer& streamer);

/// Whether any output is live or trying to be.
bool outputs_on_air(const Streamer& streamer);

/// Ends every child. Recording outputs get up to `grace` to finish their files; the others end
/// at once. Waits, so call it from the shutdown only.
void outputs_shutdown(Streamer& streamer, Duration grace);

}  // namespace solvane
