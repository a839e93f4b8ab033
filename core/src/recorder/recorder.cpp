/*
 * Runs one recording session at a time, from a request to a folder of finished track files. A
 * start builds the session aside: keys become plans, each plan gets an encoder, a ring and a
 * thread, all taps go to the engine together, and only then does the session move into the
 * recorder's slot. From there the tracks' shared state and the session's counters feed the status,
 * the levels and the session file. A stop first takes the session out of the slot, then ends its
 * tracks without holding that lock. Where both locks are needed, the slot's is taken before
 * `writing`.
 */
#include "recorder/recorder.h"

#include <algorithm>
#include <cmath>

#include "base/local_time.h"
#include "base/text.h"
#include "mixer/strips.h"
#include "platform/process.h"
#include "recorder/settings.h"
#include "store/store.h"

namespace solvane {
namespace {

constexpr std::size_t kLongestSessionName = 100;
constexpr std::size_t kLongestHost = 80;
constexpr std::size_t kLongestMarkerLabel = 80;
/// Six seconds of each channel.
constexpr std::size_t kRingFramesPerChannel = 288000;
constexpr double kFrameRate = 48000;
constexpr std::int64_t kSaveEverySeconds = 30;
// Bounds for the bitrate setting, applied in recorder_start: 32 becomes 48 and 500 becomes 320,
// while a setting that gives no unsigned number takes the default of 128. The upper bound also
// keeps the later cast to 32 bits exact.
constexpr std::uint64_t kLowestBitrate = 48;
constexpr std::uint64_t kHighestBitrate = 320;
constexpr std::uint64_t kDefaultBitrate = 128;

std::string_view kind_of(const TapSource& source) {
  switch (source.kind) {
    case TapKind::programme:
      return "program";
    case TapKind::bed:
      return "music";
    default:
      return "channel";
  }
}

std::string station_name(const Store& store) {
  return as_text(member(*store_view(store, Doc::settings), "stationName"))
      .value_or("Kestrava Solvane");
}

// Time comes from the frames counted, not from the clock: 1,440,000 frames are 30 seconds.
double seconds_of(const SessionCounters& counters) {
  return static_cast<double>(counters.frames.load()) / kFrameRate;
}

/// When it fails, the previous file stays as it was.
Result<> write_session_file(const fs::path& folder, const Json& document) {
  return replace_file(folder / "session.json", json_dump_pretty(document));
}

/// Removes the taps, lets each thread drain its ring and waits for every encoder to finish.
void end_tracks(std::vector<RecordingTrack>& tracks, EngineCommands& engine) {
  // Every track is told to stop before any is waited for, so the encoders finish side by side and
  // the wait is about that of the slowest, not the sum of all.
  for (RecordingTrack& track : tracks) {
    engine_send(engine, SetTap{.source = track.source, .buffer = std::nullopt, .id = track.tap});
    track.shared->stop = true;
  }
  for (RecordingTrack& track : tracks) {
    // A track whose thread could not be created has nothing to join, and joining it would throw.
    if (track.thread.joinable()) track.thread.join();
  }
}

Json markers_json(std::span<const RecordingMarker> markers) {
  Json listed = Json::array();
  for (const RecordingMarker& marker : markers) {
    listed.push_back({{"label", marker.label}, {"t", marker.t}});
  }
  return listed;
}

// What a key resolves to before anything is started. The label goes into both the file name and
// the encoder's command.
struct TrackPlan {
  std::string label;
  TapSource source;
  std::size_t channels;
  std::uint32_t bitrate;
};

/// Nothing for a key that makes no track.
Result<std::optional<TrackPlan>> plan_track(const Mixer& mixer, std::span<const StripCfg> strips,
                                            std::string_view key, std::uint32_t bitrate) {
  if (key == "program") {
    return TrackPlan{"Program", {.kind = TapKind::programme}, 2, bitrate};
  }
  if (key == "music") return TrackPlan{"Music & jingles", {.kind = TapKind::bed}, 2, bitrate};
  // An unknown key and a strip that is no longer configured are skipped quietly, so one stale key
  // does not prevent the recording. A strip that is configured but has no engine index is an error
  // instead, and it fails the whole start.
  if (!key.starts_with("strip:")) return std::nullopt;
  const std::string_view id = key.substr(std::string_view("strip:").size());
  const auto strip = std::ranges::find(strips, id, &StripCfg::id);
  if (strip == strips.end()) return std::nullopt;
  const auto index = strip_engine_index(mixer, id);
  if (!index) return fail("Mixer channel not found");
  return TrackPlan{
      strip->name, {.kind = TapKind::strip, .strip = *index}, 1, strip_track_bitrate(bitrate)};
}

// Holds references and views into the locals of recorder_start, so it is valid only during that
// call. Whatever a track's thread needs later must be copied out of it, which is what EncoderPlace
// is for.
struct TrackContext {
  Recorder& recorder;
  const fs::path& ffmpeg;
  const RecordingSession& session;
  std::string_view host;
  std::string_view station;
};

/// A track whose encoder runs, and the tap that will feed it.
struct StartedTrack {
  RecordingTrack track;
  SetTap tap;
};

/// What every encoder of a session's tracks is started with, kept by each track's thread so that
/// it can start a continuation.
struct EncoderPlace {
  fs::path ffmpeg;
  fs::path folder;
  std::string session_name;
  std::string format;
  std::string host;
  std::string station;
  UnixMs started;
};

/// Starts the encoder of one part of a track, writing to a new file of the session's folder.
Result<TrackPart> start_track_encoder(const EncoderPlace& place, const TrackPlan& plan,
                                      std::size_t number, std::size_t part) {
  const RecordFormat& format = record_format(place.format);
  std::string file =
      track_file_name(number, place.session_name, plan.label, format.extension, part);
  auto child = Process::start(Command{
      .program = place.ffmpeg,
      .arguments = recorder_track_command({.format = place.format,
                                           .channels = plan.channels,
                                           .bitrate = plan.bitrate,
                                           .label = plan.label,
                                           .number = number,
                                           .session_name = place.session_name,
                                           .host = place.host,
                                           .station = place.station,
                                           .started = place.started,
                                           .output = place.folder / to_path(file)}),
      .input = Stdio::pipe,
      .output = Stdio::discard,
      .errors = Stdio::pipe,
  });
  if (!child) return fail("FFmpeg could not start: {}", child.error());
  // The sound reaches the encoder through this pipe, so a child without it is of no use even
  // though it started.
  if (!(*child)->input.is_open()) return fail("no stdin");
  return TrackPart{.child = std::move(*child), .file = std::move(file)};
}

Result<StartedTrack> start_track(const TrackContext& context, const TrackPlan& plan,
                                 std::size_t number) {
  const RecordingSession& session = context.session;
  // Owns copies of everything, because the restart function below lives in the track's thread and
  // outlasts both the context and the call that made it.
  EncoderPlace place{.ffmpeg = context.ffmpeg,
                     .folder = session.folder,
                     .session_name = session.name,
                     .format = session.format,
                     .host = std::string(context.host),
                     .station = std::string(context.station),
                     .started = session.started};
  // Must come before `place` is moved into the restart function. Part 1 is started here so that a
  // missing or broken encoder fails the start itself rather than showing up later in the thread.
  auto first = start_track_encoder(place, plan, number, 1);
  if (!first) return fail("{}", first.error());
  // Starts a continuation with the same plan and number but a new part, so it gets a file of its
  // own and leaves the earlier part untouched. The reason for a failure is dropped here; the
  // thread only learns that there is no next part.
  auto restart = [place = std::move(place), plan,
                  number](std::size_t part) -> std::optional<TrackPart> {
    auto next = start_track_encoder(place, plan, number, part);
    if (!next) return std::nullopt;
    return std::move(*next);
  };

  RecorderLinks& links = context.recorder.links;
  // The ring is sized in samples, so a stereo track gets 576,000 and a mono strip 288,000, six
  // seconds either way. The consumer end goes to the track's thread, the producer end to the
  // engine with the tap.
  auto [producer, consumer] = ring_buffer_new(kRingFramesPerChannel * plan.channels);
  const std::uint32_t tap = context.recorder.next_tap++;
  auto shared = std::make_shared<TrackShared>();
  // Only the first track made counts frames for the session, which holds because start_tracks adds
  // each track to this same session before making the next. Were every track to count, three
  // tracks would make the elapsed time run three times too fast.
  std::jthread thread = recorder_track_start(tap, TrackJob{.child = std::move(first->child),
                                                           .ring = std::move(consumer),
                                                           .channels = plan.channels,
                                                           .counts_frames = session.tracks.empty(),
                                                           .label = plan.label,
                                                           .logger = links.notifier.logger,
                                                           .session = session.counters,
                                                           .track = shared,
                                                           .restart = std::move(restart)});
  return StartedTrack{.track = {.label = plan.label,
                                .file = std::move(first->file),
                                .source = plan.source,
                                .tap = tap,
                                .shared = std::move(shared),
                                .thread = std::move(thread)},
                      .tap = {.source = plan.source, .buffer = std::move(producer), .id = tap}};
}

std::vector<std::string> track_keys(std::vector<std::string> keys, bool multitrack,
                                    std::span<const StripCfg> strips) {
  // Explicit keys win over the multitrack setting, which matters only when the request names none.
  // With strips "a" and "b" the setting then gives program, music, strip:a and strip:b; without
  // it, program alone.
  if (keys.empty()) {
    keys.emplace_back("program");
    if (multitrack) {
      keys.emplace_back("music");
      for (const StripCfg& strip : strips) keys.push_back("strip:" + strip.id);
    }
  }
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

/// Makes every track, or ends those made and fails. The taps are added in one command once every
/// encoder runs, so that the tracks start at the same frame and line up.
Result<> start_tracks(const TrackContext& context, RecordingSession& session,
                      std::span<const std::string> keys, std::span<const StripCfg> strips) {
  EngineCommands& engine = context.recorder.links.engine;
  std::vector<SetTap> taps;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto made =
        plan_track(context.recorder.links.mixer, strips, keys[i], session.bitrate)
            .and_then(
                [&](const std::optional<TrackPlan>& plan) -> Result<std::optional<StartedTrack>> {
                  if (!plan) return std::nullopt;
                  // The number is the key's place in the list, not a count of the tracks made. If
                  // the second of three keys is skipped, the files are numbered 01 and 03.
                  return start_track(context, *plan, i + 1);
                });
    if (!made) {
      // None of these taps has reached the engine yet. Dropping them releases the producer ends of
      // the rings before the threads are told to stop and joined.
      taps.clear();
      end_tracks(session.tracks, engine);
      return Failure(made.error());
    }
    if (!*made) continue;
    session.tracks.push_back(std::move((*made)->track));
    taps.push_back(std::move((*made)->tap));
  }
  engine_send(engine, SetTaps{std::move(taps)});
  return {};
}

Json status_of(const RecordingSession& session) {
  std::uint64_t size = 0;
  Json tracks = Json::array();
  for (const RecordingTrack& track : session.tracks) {
    // A file that cannot be looked up, for instance because the encoder has not created it yet,
    // adds nothing to the size and is no error.
    if (const auto info = file_info(session.folder / to_path(track.file))) size += info->size;
    tracks.push_back({{"key", track.tap},
                      {"label", track.label},
                      {"file", track.file},
                      {"kind", kind_of(track.source)}});
  }
  const double elapsed = seconds_of(*session.counters);
  return {{"recording", true},
          {"id", session.id},
          {"name", session.name},
          {"host", session.host},
          {"started", session.started},
          {"format", session.format},
          {"bitrate", session.bitrate},
          {"paused", session.counters->paused.load()},
          {"elapsed", std::isfinite(elapsed) ? Json(elapsed) : Json(nullptr)},
          {"folder", to_text(session.folder)},
          {"markers", markers_json(session.markers)},
          {"autoStop", or_null(session.auto_stop)},
          {"size", size},
          {"tracks", std::move(tracks)}};
}

}  // namespace

Result<> recorder_save_session(Recorder& recorder) {
  // Deferred because the lock must be taken inside the slot's lock, yet outlive it until the file
  // is written.
  std::unique_lock writer(recorder.writing, std::defer_lock);
  Json document;
  fs::path folder;
  {
    const auto slot = recorder.session.lock();
    if (!*slot) return {};
    // Taking `writing` while the slot is still held fixes the order: content taken earlier is also
    // written earlier. It also means that a stop cannot empty the slot between the two steps, so
    // its "done" is always written after this "recording" and never replaced by it. Nothing may
    // lock the slot while holding `writing`, or the two could block each other.
    writer.lock();
    document = session_document(**slot, "recording", unix_now());
    folder = (*slot)->folder;
  }
  return write_session_file(folder, document);
}

Recorder::~Recorder() {
  std::optional<RecordingSession> left;
  // The slot's lock lasts only for this statement, so waiting for the encoders below does not
  // block callers that want the slot.
  left.swap(*session.lock());
  // The encoders finish their files; the engine still runs, as it goes after the recorder.
  if (left) end_tracks(left->tracks, links.engine);
}

std::string recording_session_name(std::string_view given, UnixMs started) {
  // Trimmed before it is cut, so leading blanks do not use up the 100 characters. A name of blanks
  // alone counts as none: a session started at 14:05 becomes "Recording 1405".
  std::string name = first_chars(trim(given), kLongestSessionName);
  if (name.empty()) name = "Recording " + format_local(started, "%H%M");
  return name;
}

std::string session_folder_base(std::string_view name, UnixMs started) {
  return fmt::format("{} - {}", format_local(started, "%Y-%m-%d %H%M"), recording_safe_name(name));
}

Result<fs::path> make_session_folder(const fs::path& recordings, std::string_view base) {
  if (const auto made = make_folders(recordings); !made) return Failure(made.error());
  // Tries names until one is new: if "X" and "X (2)" exist, the folder is "X (3)". Only an
  // existing folder leads to another round; any other failure ends the loop with its error.
  for (int copy = 1;; ++copy) {
    const std::string suffix = copy == 1 ? "" : fmt::format(" ({})", copy);
    // The suffix is passed apart from the base so that shortening a long base can spare it. If the
    // number were cut off, each round would try the same name again.
    const fs::path folder = recordings / to_path(fit_file_name(base, suffix));
    const auto made = make_new_folder(folder);
    if (!made) return Failure(made.error());
    if (*made) return folder;
  }
}

std::string track_file_name(std::size_t number, std::string_view session_name,
                            std::string_view label, std::string_view extension, std::size_t part) {
  // Part 2 of track 3, labelled "Program" in a session named "Morning", gives "03 Morning -
  // Program (part 2).mp3". As in the folder's name, the suffix stays separate so that fitting the
  // length can keep the part and the extension.
  const std::string suffix =
      part > 1 ? fmt::format(" (part {}).{}", part, extension) : fmt::format(".{}", extension);
  return fit_file_name(fmt::format("{:02} {} - {}", number, recording_safe_name(session_name),
                                   recording_safe_name(label)),
                       suffix);
}

double marker_time(std::uint64_t frames) {
  // For example, 123,456 frames are 2.572 seconds; times ten and rounded that is 26, which gives
  // 2.6.
  return std::round(static_cast<double>(frames) / kFrameRate * 10) / 10;
}

std::string overview_hex(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    // The high half of the byte comes first: 0xA7 becomes "a7".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

// The caller must keep the session from changing meanwhile, either by holding the slot's lock or
// by owning a session that is not in the slot. The tracks' shared overview and parts have locks of
// their own, as their threads may still be updating them.
Json session_document(const RecordingSession& session, std::string_view state, UnixMs now) {
  Json tracks = Json::array();
  for (const RecordingTrack& track : session.tracks) {
    Json entry = {{"label", track.label},
                  {"file", track.file},
                  {"kind", kind_of(track.source)},
                  {"overview", overview_hex(*track.shared->overview.lock())}};
    // Written only when there are continuations, so a track without the key has just its one file.
    // The lock is held until the list has been copied.
    if (const auto parts = track.shared->parts.lock(); !parts->empty()) entry["parts"] = *parts;
    tracks.push_back(std::move(entry));
  }
  const bool running = state == "recording";
  return {{"id", session.id},
          {"name", session.name},
          {"host", session.host},
          {"started", session.started},
          {"ended", running ? Json(nullptr) : Json(now)},
          {"state", state},
          {"duration", seconds_of(*session.counters)},
          {"format", session.format},
          {"bitrate", session.bitrate},
          {"markers", markers_json(session.markers)},
          {"by", session.by},
          {"tracks", std::move(tracks)}};
}

Result<Json> recorder_start(Recorder& recorder, RecordingRequest request) {
  // Held for the whole start, because the session enters the slot only at the end. Until then the
  // check below would let a second start through.
  const std::lock_guard turn(recorder.starting);
  if (recorder_is_running(recorder)) return fail("A recording is already running");
  // A copy, so the program's lock is not held while the encoders start.
  const auto ffmpeg = recorder.links.ffmpeg.copy();
  if (!ffmpeg) return fail("FFmpeg is needed for recording (Settings › System)");
  RecorderLinks& links = recorder.links;

  const Json settings = recorder_settings(links.store, links.data_dir);
  const auto bitrate = as_uint(member(settings, "bitrate"));
  RecordingSession session{
      .started = unix_now(),
      .auto_stop = request.stop_at,
      .format = text_at(settings, "format", "mp3"),
      .bitrate = static_cast<std::uint32_t>(
          bitrate ? std::clamp(*bitrate, kLowestBitrate, kHighestBitrate) : kDefaultBitrate),
      .counters = std::make_shared<SessionCounters>()};
  session.id = std::to_string(session.started);
  session.name = recording_session_name(request.name, session.started);
  session.host = first_chars(request.host, kLongestHost);
  session.by = std::move(request.by);

  const auto folder = make_session_folder(recordings_folder(links.store, links.data_dir),
                                          session_folder_base(session.name, session.started));
  if (!folder) return fail("Cannot create the recording folder: {}", folder.error());
  session.folder = *folder;

  const std::vector<StripCfg> strips = mixer_strips(links.mixer);
  const std::vector<std::string> keys =
      track_keys(std::move(request.keys), as_bool(member(settings, "multitrack")) == true, strips);
  const std::string station = station_name(links.store);
  // Refers to the same session that start_tracks fills, so each track made sees those before it.
  const TrackContext context{recorder, *ffmpeg, session, request.host, station};
  if (auto started = start_tracks(context, session, keys, strips); !started) {
    return Failure(started.error());
  }
  // Reached when every key was skipped. The folder has already been made by now and stays.
  if (session.tracks.empty()) return fail("Nothing to record");

  {
    // The session is not in the slot yet, so no tick or marker can save it at the same time. A
    // failed write does not stop the recording, and a later save tries again.
    const std::lock_guard writer(recorder.writing);
    (void)write_session_file(session.folder, session_document(session, "recording", unix_now()));
  }
  log_event(links.notifier.logger, "recorder",
            fmt::format("Recording \"{}\" started ({} track(s)) → {}", session.name,
                        session.tracks.size(), to_text(session.folder)));
  *recorder.session.lock() = std::move(session);
  links.notifier.changed = true;
  return recorder_status(recorder);
}

Result<> recorder_start_scheduled(Recorder& recorder, std::string_view name, std::string_view host,
                                  std::optional<UnixMs> stop_at) {
  // Only a shortcut: a session that starts after this check is still caught by recorder_start,
  // which then reports an error.
  if (recorder_is_running(recorder)) return {};
  const Json settings = recorder_settings(recorder.links.store, recorder.links.data_dir);
  // Only an explicit false turns this off, so a missing setting counts as on. The multitrack
  // setting works the other way round and needs an explicit true.
  if (as_bool(member(settings, "autoScheduled")) == false) return {};
  const auto started = recorder_start(recorder, {.name = std::string(name),
                                                 .host = std::string(host),
                                                 .keys = {},
                                                 .stop_at = stop_at,
                                                 .by = "schedule"});
  if (!started) return fail("{}", started.error());
  return {};
}

Json recorder_stop(Recorder& recorder) {
  std::optional<RecordingSession> session;
  // Emptying the slot decides who stops the session: of two calls at once, one gets it and the
  // other returns null. From here on the status says that nothing is recording, although the
  // encoders may still be finishing.
  session.swap(*recorder.session.lock());
  if (!session) return nullptr;
  RecorderLinks& links = recorder.links;
  // Must come before the document is built, since the threads add to the overviews, the parts and
  // the frame count until they end.
  end_tracks(session->tracks, links.engine);
  {
    const std::lock_guard writer(recorder.writing);
    (void)write_session_file(session->folder, session_document(*session, "done", unix_now()));
  }
  const double duration = seconds_of(*session->counters);
  const std::string folder = to_text(session->folder);
  log_event(links.notifier.logger, "recorder",
            fmt::format("Recording \"{}\" saved ({:.0f} min) in {}", session->name, duration / 60,
                        folder));
  // Looked up after the threads have ended, so a failure during the final draining is seen too.
  // The message names the first failed track only.
  const auto failed = std::ranges::find_if(
      session->tracks, [](const RecordingTrack& track) { return track.shared->failed.load(); });
  if (failed != session->tracks.end()) {
    toast_notify(links.notifier,
                 fmt::format("Encoder for \"{}\" stopped — check the disk", failed->label),
                 ToastKind::error);
  } else {
    toast_notify(links.notifier, fmt::format("Recording \"{}\" saved", session->name),
                 ToastKind::ok);
  }
  links.notifier.changed = true;
  return {{"name", session->name}, {"folder", folder}, {"duration", duration}};
}

Json recorder_set_paused(Recorder& recorder, bool paused) {
  {
    const auto slot = recorder.session.lock();
    if (*slot) session_set_paused(*(*slot)->counters, paused);
  }
  return recorder_status(recorder);
}

// A failed save is not reported: the marker stays in the session and goes out with the next write.
// The slot is released before saving, because both the save and the status lock it themselves.
Result<Json> recorder_add_marker(Recorder& recorder, std::string_view label) {
  {
    const auto slot = recorder.session.lock();
    if (!*slot) return Json{{"recording", false}};
    RecordingSession& session = **slot;
    if (session.markers.size() >= kMostMarkers) {
      return fail("Too large to store: a recording keeps at most {} markers", kMostMarkers);
    }
    session.markers.push_back({.t = marker_time(session.counters->frames),
                               .label = first_chars(label, kLongestMarkerLabel)});
  }
  (void)recorder_save_session(recorder);
  return recorder_status(recorder);
}

Json recorder_status(Recorder& recorder) {
  const auto slot = recorder.session.lock();
  if (!*slot) return {{"recording", false}};
  return status_of(**slot);
}

bool recorder_is_running(const Recorder& recorder) { return recorder.session.lock()->has_value(); }

Json recorder_track_overviews(Recorder& recorder) {
  Json overviews = Json::array();
  const auto slot = recorder.session.lock();
  if (!*slot) return overviews;
  for (const RecordingTrack& track : (*slot)->tracks) {
    // The lock on the overview lasts until the conversion returns, so the track's thread cannot
    // change the bytes halfway.
    overviews.push_back(overview_hex(*track.shared->overview.lock()));
  }
  return overviews;
}

void recorder_tick(Recorder& recorder, UnixMs now) {
  bool stop_due = false;
  bool save_due = false;
  {
    const auto slot = recorder.session.lock();
    if (!*slot) return;
    const RecordingSession& session = **slot;
    // A planned stop takes precedence over a save that falls due at the same tick, as the stop
    // writes the file anyway.
    if (session.auto_stop && now >= *session.auto_stop) {
      stop_due = true;
    } else {
      // Whole seconds since the start, so a tick need not hit the moment exactly: 30,400 ms gives
      // 30 and is due. The check for negative values matters when the clock has been set back,
      // since -30 % 30 is 0 as well.
      const std::int64_t elapsed = (now - session.started) / 1000;
      save_due = elapsed >= 0 && elapsed % kSaveEverySeconds == 0;
    }
  }
  // Both wait for the disk or the encoders, which the automation must not.
  if (stop_due && !recorder.stop_under_way.exchange(true)) {
    // The exchange above lets one planned stop through at a time. Without it, the next tick could
    // start a second thread before the first has emptied the slot.
    recorder.background.start("rec-stop", [&recorder](const std::stop_token&) {
      recorder_stop(recorder);
      recorder.stop_under_way = false;
    });
  } else if (save_due) {
    recorder.background.start(
        "rec-save", [&recorder](const std::stop_token&) { (void)recorder_save_session(recorder); });
  }
}

std::optional<Json> recorder_levels(Recorder& recorder) {
  const auto slot = recorder.session.lock();
  if (!*slot) return std::nullopt;
  const RecordingSession& session = **slot;
  Json levels = Json::array();
  for (const RecordingTrack& track : session.tracks) {
    const double level = track.shared->level;
    // Levels are cut to thousandths, so 0.12345 is sent as 0.123. JSON has no infinity or NaN, so
    // such a level becomes null and the list keeps one entry per track.
    levels.push_back(std::isfinite(level) ? Json(std::round(level * 1000) / 1000) : Json(nullptr));
  }
  return Json{{"elapsed", seconds_of(*session.counters)},
              {"paused", session.counters->paused.load()},
              {"p", std::move(levels)}};
}

}  // namespace solvane
