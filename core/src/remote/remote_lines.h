#pragma once

// Contributor lines: one FFmpeg child per running line listens for an SRT or RTMP caller, or pulls
// a stream from a URL, and writes float stereo at 48 kHz into a ring that the engine reads as the
// input of the line's mixer strip. After each caller the child ends and the supervisor starts a
// new one that listens again.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/guarded.h"
#include "base/json_fwd.h"
#include "base/result.h"
#include "dsp/ring_buffer.h"
#include "ffmpeg/supervisor.h"
#include "platform/files.h"

namespace solvane {

class EngineCommands;
struct Vault;

/// The running lines, by line id: their supervisor's record and their engine input.
struct RemoteLines {
  struct Running {
    std::shared_ptr<OutputState> state;
    std::uint32_t input = 0;
  };

  EngineCommands& engine;
  const Vault& vault;
  fs::path working_folder;
  StreamLog log;
  std::function<void()> changed;
  Guarded<std::map<std::string, Running, std::less<>>> running;
};

/// The stream key of an RTMP line that has none.
inline constexpr std::string_view kDefaultStreamKey = "in";

/// The arguments of one attempt of `line`, with the passphrase and the stream key among the texts
/// to hide. An SRT line whose passphrase is stored but cannot be read is refused rather than left
/// open to anyone.
Result<ChildCommand> remote_build_args(const Vault& vault, const Json& line);

/// Whether an RTMP child's error line says that a caller published under another key.
bool remote_wrong_key_line(std::string_view line);

/// Turns FFmpeg's byte stream into whole stereo frames in the ring: frames that do not fit are
/// dropped whole, and what one child left half written is forgotten when the next starts.
class RemoteSink {
 public:
  explicit RemoteSink(RingProducer producer) : producer_(std::move(producer)) {}
  void take(std::string_view bytes);
  /// A new attempt: the remainder goes, and audio flows again.
  void restart();
  /// Drops everything until the next attempt.
  void refuse() { refused_ = true; }
  std::uint64_t dropped_frames() const { return dropped_; }

 private:
  RingProducer producer_;
  std::string remainder_;
  std::atomic<bool> refused_ = false;
  std::uint64_t dropped_ = 0;
};

/// Starts `line` unless it runs; an error is a sentence for the user.
Result<> remote_start(RemoteLines& lines, const Json& line, std::uint32_t input,
                      const std::optional<fs::path>& ffmpeg);
void remote_stop(RemoteLines& lines, std::string_view id);
/// At shutdown: ends every child, keeping the records.
void remote_kill_all(RemoteLines& lines);
/// Each running line's status, with "connected" (audio within the last 2 s), keyed by line id.
Json remotes_status_list(RemoteLines& lines);

}  // namespace solvane
