#pragma once

// One track of a recording: an FFmpeg child that encodes raw samples from its standard input into
// the track's file, fed by a thread "rec-<tap>" that empties the track's ring every 40 ms,
// measures its level and builds its waveform overview. The child finishes its file when its input
// ends, whether the thread closes it or the studio dies.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/guarded.h"
#include "dsp/ring_buffer.h"
#include "logger/logger.h"
#include "platform/files.h"
#include "platform/process.h"

namespace solvane {

/// Frames of recorded audio per overview byte: half a second.
inline constexpr std::uint64_t kOverviewFrames = 24000;

/// What a format of the settings makes of a track.
struct RecordFormat {
  std::string_view codec;
  std::string_view extension;
  bool has_bitrate;
  std::vector<std::string_view> extra;
};
/// "mp3", "aac", "opus" or "flac"; any other text is MP3.
const RecordFormat& record_format(std::string_view setting);

/// Half the session's for a single strip, but at least 64 kbit/s.
std::uint32_t strip_track_bitrate(std::uint32_t session_bitrate);

struct TrackCommandInput {
  std::string_view format;
  std::size_t channels;
  std::uint32_t bitrate;
  std::string_view label;
  std::size_t number;
  std::string_view session_name;
  /// As given at the start, in full; may be empty.
  std::string_view host;
  std::string_view station;
  UnixMs started;
  fs::path output;
};
/// FFmpeg's arguments for the track: raw 48 kHz float in, the format's codec and tags out. None of
/// them lets FFmpeg overwrite a file.
std::vector<std::string> recorder_track_command(const TrackCommandInput& input);

/// What the track's thread shares with the rest of the recorder.
struct TrackShared {
  /// The recent peak, falling by 0.6 each pass.
  std::atomic<float> level = 0;
  std::atomic<bool> stop = false;
  /// A write to the encoder failed, or it ended with an error.
  std::atomic<bool> failed = false;
  Guarded<std::vector<std::uint8_t>> overview;
  /// The files that carry the track on after its encoder was killed, in order.
  Guarded<std::vector<std::string>> parts;
};

/// The encoder of a track's continuation, and the name of its file.
struct TrackPart {
  std::unique_ptr<Process> child;
  std::string file;
};
/// Starts the encoder of part `number` (2 for the first continuation); none when it cannot.
using TrackRestart = std::function<std::optional<TrackPart>(std::size_t number)>;

/// Where a session's pause begins and ends, counted in frames of the tracks' taps, which all start
/// with the same rendered block. Every track so pauses and resumes at the same frame and the
/// tracks stay lined up, however far apart their threads happen to drain.
struct PauseTimeline {
  /// The frames at which the pause turns on or off, in order; it starts off.
  std::vector<std::uint64_t> changes;
  /// The most frames that any track has taken from its tap: a change can fall no earlier.
  std::uint64_t furthest = 0;

  /// Whether the frame lies in a pause.
  bool paused_at(std::uint64_t frame) const;
  /// The next change after the frame; none when there is none.
  std::optional<std::uint64_t> change_after(std::uint64_t frame) const;
};

/// What every track of a session shares.
struct SessionCounters {
  /// The pause as last set: what the screens see.
  std::atomic<bool> paused = false;
  /// Frames recorded, counted by one track, paused stretches left out.
  std::atomic<std::uint64_t> frames = 0;
  /// Taken by each track thread once a pass, only to read it, and by a change of the pause.
  Guarded<PauseTimeline> timeline;
};

/// Pauses or resumes every track of the session from the next frame that none has taken yet.
void session_set_paused(SessionCounters& session, bool paused);

/// The level and overview of one pass's samples, and the bytes that go to the encoder. Pure.
class TrackMeter {
 public:
  explicit TrackMeter(std::size_t channels) : channels_(channels) {}

  /// Takes one run of samples; when paused they count only towards the level.
  void take(std::span<const float> samples, bool paused, std::string& output,
            std::vector<std::uint8_t>& new_overview);
  /// The pass's peak, and starts the next pass's at 0.6 times it.
  float end_pass();

 private:
  std::size_t channels_;
  std::size_t index_in_pass_ = 0;
  float pass_peak_ = 0;
  float bucket_peak_ = 0;
  std::uint64_t bucket_frames_ = 0;
};

/// The overview byte of a bucket's peak: its square root times 255.
std::uint8_t overview_byte(float peak);

struct TrackJob {
  std::unique_ptr<Process> child;
  RingConsumer ring;
  std::size_t channels;
  bool counts_frames;
  std::string label;
  Logger& logger;
  std::shared_ptr<SessionCounters> session;
  std::shared_ptr<TrackShared> track;
  TrackRestart restart;
};

/// Starts the thread, which drains the ring until the stop flag is set (or the thread is asked to
/// stop) and the ring is empty, then lets the child finish its file. Not joinable when the system
/// has no thread to give; the child then gets no input and ends.
std::jthread recorder_track_start(std::uint32_t tap, TrackJob job);

}  // namespace solvane
