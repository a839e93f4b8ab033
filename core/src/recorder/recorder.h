#pragma once

// The show recorder: one recording session at a time, a folder of its own under the recordings
// folder with one file per track and a `session.json` that describes it (written at the start,
// every 30 s, at each marker and at the stop), so a session cut short by a crash can still be
// found and played. Each track takes an engine tap into a ring of six seconds and has its own
// encoder (track_encoder.h); the engine never waits for the recorder.
//
// Any thread may call these. The recorder lock guards only the session slot; it is never held
// together with the store's or the mixer's lock, nor while a file is written or a child waited
// for. A start and a stop wait for the encoders, so the automation tick hands its planned stops
// and periodic saves to short threads.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/engine_commands.h"
#include "automation/short_threads.h"
#include "base/guarded.h"
#include "base/json.h"
#include "base/result.h"
#include "logger/notifier.h"
#include "platform/files.h"
#include "recorder/track_encoder.h"

namespace solvane {

struct Mixer;
struct Store;

/// The first engine tap id that recorder tracks take; they count up from it for the whole run.
inline constexpr std::uint32_t kFirstRecorderTap = 5000;

struct RecorderLinks {
  Store& store;
  Mixer& mixer;
  EngineCommands& engine;
  Notifier notifier;
  /// The studio's FFmpeg program, under its own lock.
  const Guarded<std::optional<fs::path>>& ffmpeg;
  fs::path data_dir;
};

struct RecordingMarker {
  /// Recorded seconds, to a tenth.
  double t;
  std::string label;
};

struct RecordingTrack {
  std::string label;
  std::string file;
  TapSource source;
  std::uint32_t tap;
  std::shared_ptr<TrackShared> shared;
  /// Not joinable when the system had no thread to give.
  std::jthread thread;
};

struct RecordingSession {
  /// The decimal text of `started`.
  std::string id;
  std::string name;
  std::string host;
  std::string by;
  UnixMs started = 0;
  std::optional<UnixMs> auto_stop;
  fs::path folder;
  std::string format;
  std::uint32_t bitrate = 0;
  std::vector<RecordingTrack> tracks;
  std::vector<RecordingMarker> markers;
  std::shared_ptr<SessionCounters> counters;
};

struct RecordingRequest {
  std::string name;
  std::string host;
  /// "program", "music" and "strip:<id>"; none takes the settings' choice.
  std::vector<std::string> keys;
  std::optional<UnixMs> stop_at;
  /// The computer that started it, or "schedule".
  std::string by;
};

struct Recorder {
  explicit Recorder(RecorderLinks links) : links(std::move(links)) {}
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  /// Lets the encoders finish their files; the session file keeps "recording".
  ~Recorder();

  RecorderLinks links;
  Guarded<std::optional<RecordingSession>> session;
  std::atomic<std::uint32_t> next_tap = kFirstRecorderTap;
  /// Starts take turns, so that two can never both pass the check for a running session.
  std::mutex starting;
  /// Session files are written one at a time, in the order their content was taken.
  std::mutex writing;
  std::atomic<bool> stop_under_way = false;
  /// Last, so that they end first.
  ShortThreads background;
};

/// Starts a session and gives its status, or the reason it could not start. Tracks already
/// started when a later one fails are ended again; the folder stays.
Result<Json> recorder_start(Recorder& recorder, RecordingRequest request);
/// The scheduler's way in: a show marked to be recorded. Does nothing, successfully, while a
/// session runs or when the "autoScheduled" setting is off.
Result<> recorder_start_scheduled(Recorder& recorder, std::string_view name, std::string_view host,
                                  std::optional<UnixMs> stop_at);
/// Stops the session and returns once every file is finished: null when none ran, else
/// {"name", "folder", "duration"}.
Json recorder_stop(Recorder& recorder);
Json recorder_set_paused(Recorder& recorder, bool paused);
/// Refused with "Too large to store" beyond `kMostMarkers`: the session file holds them all and is
/// written again with each.
Result<Json> recorder_add_marker(Recorder& recorder, std::string_view label);
inline constexpr std::size_t kMostMarkers = 10'000;
/// {"recording": false}, or the running session's figures.
Json recorder_status(Recorder& recorder);
bool recorder_is_running(const Recorder& recorder);
/// One overview text per track of the running session.
Json recorder_track_overviews(Recorder& recorder);

/// Writes the running session's file with the state "recording": its content as it is now, in
/// turn with every other write of it. Nothing to do, and success, when no session runs.
Result<> recorder_save_session(Recorder& recorder);

/// The automation's duty every half second: the planned stop, and the session file every 30 s.
void recorder_tick(Recorder& recorder, UnixMs now);
/// The "rec" event while a session runs: {"elapsed", "paused", "p"}.
std::optional<Json> recorder_levels(Recorder& recorder);

/// The most sessions that `recordings_list` gives.
inline constexpr std::size_t kMostRecordingsListed = 500;
/// The sessions found in the recordings folder, newest first, at most `kMostRecordingsListed`.
Json recordings_list(Recorder& recorder);
/// Gives a past or the running session a new name; its folder and files keep theirs.
Result<> recording_rename(Recorder& recorder, std::string_view dir, std::string_view name);

// ---- Pieces, for the tests ----

/// The name given, trimmed and cut to 100 characters, else "Recording <%H%M>".
std::string recording_session_name(std::string_view given, UnixMs started);
/// "<%Y-%m-%d %H%M> - <safe name>".
std::string session_folder_base(std::string_view name, UnixMs started);
/// Makes the session folder (and the recordings folder): the base name, or the first of
/// "<base> (2)", "<base> (3)", … that is new. Every name fits 255 bytes.
Result<fs::path> make_session_folder(const fs::path& recordings, std::string_view base);
/// "<nn> <session> - <label>.<extension>", and from part 2 on "<nn> <session> - <label> (part
/// <n>).<extension>", fitted to 255 bytes.
std::string track_file_name(std::size_t number, std::string_view session_name,
                            std::string_view label, std::string_view extension,
                            std::size_t part = 1);
/// Frames to seconds, rounded to a tenth.
double marker_time(std::uint64_t frames);
/// Two lower-case hexadecimal digits a byte.
std::string overview_hex(std::span<const std::uint8_t> bytes);
/// The content of `session.json`.
Json session_document(const RecordingSession& session, std::string_view state, UnixMs now);

}  // namespace solvane
