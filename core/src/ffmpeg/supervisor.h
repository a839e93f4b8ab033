#pragma once

// Keeps one FFmpeg child running for as long as it is wanted: the streaming outputs, the listener
// server's encoders and the remote lines each have one supervisor thread "ff-{id}" per child. It
// restarts the child with a growing delay, feeds it programme or return audio, hands its output to
// a sink and reads its error output to learn whether it is live, its bit rate and why it failed.
// The supervisor does not know what the child does: a builder gives the arguments before every
// attempt, with the secrets to hide in everything it keeps or logs.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/feeds.h"
#include "base/clock.h"
#include "base/enum_names.h"
#include "base/guarded.h"
#include "base/json_fwd.h"
#include "base/result.h"
#include "platform/files.h"

namespace solvane {

struct Logger;
class Process;

enum class OutputStatus { idle, connecting, live, reconnecting, error };
inline constexpr EnumNames<OutputStatus, 5> kOutputStatusNames{
    {"idle", "connecting", "live", "reconnecting", "error"}};

/// A file in the child's working folder that only this user may read: written before the child
/// starts and removed once it has ended.
struct PrivateFile {
  /// A plain file name, without a folder.
  std::string name;
  std::string content;
};

/// What one call of a builder gives: the arguments (the program is not among them) and every
/// secret the child is given, which never reaches a log or a screen. Any process on the computer
/// can read a child's arguments, so a secret goes in a private file that the arguments name.
struct ChildCommand {
  std::vector<std::string> args;
  std::vector<std::string> secrets;
  std::vector<PrivateFile> private_files;
};

/// Called on the supervisor thread before every attempt, with whether the video overlay may be
/// drawn; so a setting changed while the child runs takes effect at its next start. An error is
/// a sentence for the user and ends the supervisor for good.
using CommandBuilder = std::function<Result<ChildCommand>(bool with_overlay)>;

/// Receives the supervisor's own messages. Any thread.
using StreamLog = std::function<void(std::string_view message)>;

/// Receives everything the child writes on its standard output, on a thread of its own.
using OutputSink = std::function<void(std::string_view chunk)>;

/// The running process and the queue that feeds it, while an attempt runs.
struct ChildSlot {
  std::shared_ptr<Process> process;
  std::shared_ptr<FeedSubscriber> input;
};

/// One child's record, shared between its registry, the supervisor and its pipe threads. It
/// outlives the supervisor, so the last status, counters and lines stay visible until a new start
/// replaces it. Locks: the registry's before `slot`; the supervisor holds at most one of these.
struct OutputState {
  OutputState(std::string id, std::string name) : id(std::move(id)), name(std::move(name)) {}

  struct Figures {
    OutputStatus status = OutputStatus::idle;
    /// Attempts since the stream was last live.
    std::uint32_t retries = 0;
    /// Masked, or the builder's or the start's failure; emptied when the stream goes live.
    std::string last_error;
    /// Kept across attempts.
    double kbps = 0;
    /// Progress of the current attempt.
    double time_sec = 0;
    std::optional<UnixMs> live_since;
    /// Audio bytes that the current attempt's queue had no room for.
    std::uint64_t dropped = 0;
    /// Read from standard output over all attempts.
    std::uint64_t bytes_in = 0;
    /// The current attempt was built with the video overlay allowed.
    bool overlay = true;
  };

  static constexpr std::size_t kRecentLines = 40;
  static constexpr std::size_t kLineChars = 300;

  /// Names the supervisor thread and the registry's entry.
  const std::string id;
  /// Begins every log message.
  const std::string name;
  /// The child should run. Set by `ffmpeg_supervise_spawn`, cleared by `child_kill` and by a
  /// builder's failure.
  std::atomic<bool> want = false;
  /// The supervisor thread has not ended yet.
  std::atomic<bool> supervising = false;
  /// Stopped by closing its input, so that it finishes its file (see `SuperviseSpec`).
  std::atomic<bool> finishes_on_end_of_input = false;
  Guarded<Figures> figures;
  /// The last non-progress lines of the error output, oldest first, masked and cut.
  Guarded<std::deque<std::string>> recent_lines;
  Guarded<ChildSlot> slot;
  /// Unix milliseconds of the last chunk of standard output; 0 until the first.
  std::atomic<UnixMs> last_data = 0;
};

std::shared_ptr<OutputState> output_state_new(std::string id, std::string name);

/// {"id", "name", "state", "retries", "lastError", "kbps", "timeSec", "liveSince", "dropped",
/// "overlay", "bytesIn", "want"}.
Json output_status_json(const OutputState& state);

/// What a supervisor is given; all of it moves into its thread.
struct SuperviseSpec {
  fs::path ffmpeg;
  /// The child's current folder: relative names in its arguments are taken from there.
  fs::path working_folder;
  /// Feeds standard input with blocks of this kind when present.
  FeedSubscribers* source = nullptr;
  FeedKind feed = FeedKind::programme;
  CommandBuilder builder;
  /// Takes standard output when present; it lives from attempt to attempt.
  OutputSink output_sink;
  /// Told, on the sink's thread after its last bytes, that an attempt's output has ended: what
  /// it left incomplete will never be completed.
  std::function<void()> output_ended;
  StreamLog log;
  /// Called whenever a status, a figure or the recent lines change, so the screens redraw.
  std::function<void()> changed;
  /// A child that writes a file is stopped by closing its input, so that it finishes the file, and
  /// outlives a crash of the studio. Any other dies with the studio.
  bool finishes_on_end_of_input = false;
  /// Called before every attempt, on the supervisor thread, so that a sink can forget what the
  /// previous child left half written.
  std::function<void()> attempt_starts;
  /// Called with each line of the error output, unmasked; true ends the attempt at once.
  std::function<bool(std::string_view line)> line_ends_attempt;
  /// Called once for each attempt that goes live, on the supervisor thread with no lock held, so
  /// that a new connection gets at once what a server shows beside the stream. Never waits.
  std::function<void()> goes_live;
};

/// Sets `want`, then starts the thread "ff-{id}". Put the state into the registry around this
/// call, so that `child_kill` can reach it.
void ffmpeg_supervise_spawn(std::shared_ptr<OutputState> state, SuperviseSpec spec);

/// Clears `want` and ends the running child, if any, without waiting: at once, or, for a child that
/// finishes on end of input, by closing its input and killing it only if it still runs 5 s later.
/// The supervisor sees the end and stops. Any thread, also under the registry's lock.
void child_kill(OutputState& state);

/// Waits until the supervisor has ended; false when it still runs after `timeout`.
bool child_wait_ended(const OutputState& state, Duration timeout);

/// Writes each message to the event log, area "stream", level "info".
StreamLog stream_log_sink(Logger& logger);

// The supervisor's rules, for its tests.

/// Each secret, raw and percent-encoded, and the password of a URL's user information, become
/// "••••".
std::string mask_secrets(std::string_view line, std::span<const std::string> secrets);

/// 1500 ms × 1.7^min(n, 8), at most 30 s, for the n-th retry since the stream was last live.
Duration retry_delay(std::uint32_t retries);

/// Whether the error output says that this FFmpeg cannot draw text on the video.
bool overlay_unsupported(const std::deque<std::string>& lines);

/// Takes one line of the child's error output: progress updates the figures, any other line is
/// masked, cut and kept, and may become the last error. Returns the log message to send, if any.
std::optional<std::string> take_error_line(OutputState& state, std::string_view line,
                                           std::span<const std::string> secrets, UnixMs now);

}  // namespace solvane
