#include "recorder/track_encoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

#include "base/local_time.h"
#include "base/text.h"
#include "platform/thread.h"

namespace solvane {
namespace {

constexpr auto kPass = 40ms;
constexpr float kLevelDecay = 0.6F;
/// Room for 200 ms of one channel, as 32-bit samples.
constexpr std::size_t kBufferBytesPerChannel = 38400;
constexpr std::uint32_t kLowestStripBitrate = 64;
/// The engine lets a tap go at its next block; without an engine, nobody does.
constexpr auto kTapRelease = 1s;
/// FFmpeg finishes a file in well under a second; one that hangs must not hold up a stop.
constexpr auto kFinishTimeout = 20s;
/// A track's encoder killed this often is given up.
constexpr std::size_t kMostParts = 50;

// Every packet is written out at once, so that an encoder that is killed leaves its file whole up
// to the moment.
const std::array<RecordFormat, 4> kRecordFormats{{
    {"libmp3lame", "mp3", true, {"-flush_packets", "1"}},
    // Fragments every 2 s, so that a power failure costs only the last one.
    {"aac",
     "m4a",
     true,
     {"-movflags", "+frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "2000000",
      "-flush_packets", "1"}},
    {"libopus", "ogg", true, {"-flush_packets", "1"}},
    {"flac", "flac", false, {"-compression_level", "5", "-flush_packets", "1"}},
}};

std::string last_line(std::string_view text) {
  while (text.ends_with('\n') || text.ends_with('\r')) text.remove_suffix(1);
  const std::size_t start = text.find_last_of("\r\n");
  return std::string(start == std::string_view::npos ? text : text.substr(start + 1));
}

void append_sample(std::string& output, float sample) {
  std::array<char, sizeof(float)> bytes;
  std::memcpy(bytes.data(), &sample, sizeof sample);
  // Raw input is read as little-endian, which every system the studio runs on is.
  output.append(bytes.data(), bytes.size());
}

class TrackRun {
 public:
  explicit TrackRun(TrackJob job) : job_(std::move(job)), meter_(job_.channels) {
    output_.reserve(kBufferBytesPerChannel * job_.channels);
  }

  void operator()(const std::stop_token& stop) {
    std::optional<Instant> stopped_at;
    for (;;) {
      const bool stopping = job_.track->stop || stop.stop_requested();
      if (stopping && !stopped_at) stopped_at = monotonic_now();
      // Frames rendered before the engine let the tap go still belong in the file.
      const bool tap_gone =
          !job_.ring.peer_alive() || (stopped_at && monotonic_now() - *stopped_at > kTapRelease);
      drain();
      if (stopping && tap_gone && job_.ring.filled() == 0) break;
      std::this_thread::sleep_for(kPass);
    }
    finish();
  }

 private:
  void drain() {
    const auto runs = job_.ring.peek();
    const std::size_t taken = runs[0].size() + runs[1].size();
    if (taken == 0) return;
    const std::uint64_t first = taken_frames_;
    taken_frames_ += taken / job_.channels;
    PauseTimeline timeline;
    {
      const auto shared = job_.session->timeline.lock();
      shared->furthest = std::max(shared->furthest, taken_frames_);
      timeline = *shared;
    }
    output_.clear();
    new_overview_.clear();
    std::uint64_t recorded = 0;
    std::uint64_t frame = first;
    for (std::span<const float> run : runs) {
      // In stretches that are paused or not as a whole.
      while (!run.empty()) {
        const auto change = timeline.change_after(frame);
        const std::uint64_t frames_left = run.size() / job_.channels;
        if (frames_left == 0) {
          // Taps write whole frames, so this is never met; a stray sample is dropped.
          break;
        }
        const std::uint64_t count = change ? std::min(*change - frame, frames_left) : frames_left;
        const bool paused = timeline.paused_at(frame);
        meter_.take(run.first(count * job_.channels), paused, output_, new_overview_);
        if (!paused) recorded += count;
        frame += count;
        run = run.subspan(count * job_.channels);
      }
    }
    job_.ring.skip(taken);
    if (!new_overview_.empty()) {
      const auto overview = job_.track->overview.lock();
      overview->insert(overview->end(), new_overview_.begin(), new_overview_.end());
    }
    if (!output_.empty()) write();
    // Counted once handed to the encoder, so that the length shown never runs ahead of what a
    // crash of this program would leave in the file.
    if (job_.counts_frames) job_.session->frames += recorded;
    job_.track->level = meter_.end_pass();
  }

  void write() {
    if (!job_.child->input.is_open()) return;
    if (job_.child->input.write(output_)) return;
    const auto [status, errors] = end_child();
    // A killed or crashed encoder leaves its file as far as it got; the track goes on in a new
    // part, so that a pass is all it loses. An encoder that gave up (a full disk) is not retried.
    if (!status.code && part_ < kMostParts && job_.restart) {
      if (std::optional<TrackPart> next = job_.restart(part_ + 1)) {
        ++part_;
        job_.child = std::move(next->child);
        log_event(job_.logger, "recorder",
                  fmt::format("Encoder for \"{}\" ended (signal {}); the track goes on in \"{}\"",
                              job_.label, status.signal, next->file),
                  LogLevel::warn);
        job_.track->parts.lock()->push_back(std::move(next->file));
        if (job_.child->input.write(output_)) return;
        (void)end_child();
      }
    }
    // The ring keeps being drained, so the engine and the other tracks go on.
    job_.track->failed = true;
    log_event(job_.logger, "recorder",
              fmt::format("Encoder for \"{}\" stopped — check the disk", job_.label),
              LogLevel::error);
    if (status.code.value_or(0) != 0) {
      log_event(job_.logger, "recorder",
                fmt::format("FFmpeg ({}): {}", job_.label, last_line(errors)), LogLevel::warn);
    }
  }

  /// Closes the encoder's input and waits for it to finish its file, or kills it if it hangs.
  std::pair<ExitStatus, std::string> end_child() {
    Process& child = *job_.child;
    child.input.close();
    const std::jthread watchdog = start_thread("rec-finish", [&child](const std::stop_token& stop) {
      if (sleep_unless_stopped(stop, kFinishTimeout)) child.kill();
    });
    std::string errors = child.errors.read_to_end().value_or("");
    return {child.wait(), std::move(errors)};
  }

  void finish() {
    if (job_.track->failed) return;
    const auto [status, errors] = end_child();
    if (status.code != 0) {
      job_.track->failed = true;
      log_event(job_.logger, "recorder",
                fmt::format("FFmpeg ({}): {}", job_.label, last_line(errors)), LogLevel::warn);
    }
  }

  TrackJob job_;
  TrackMeter meter_;
  std::uint64_t taken_frames_ = 0;
  std::size_t part_ = 1;
  std::string output_;
  std::vector<std::uint8_t> new_overview_;
};

}  // namespace

bool PauseTimeline::paused_at(std::uint64_t frame) const {
  const auto passed = std::ranges::upper_bound(changes, frame) - changes.begin();
  return passed % 2 == 1;
}

std::optional<std::uint64_t> PauseTimeline::change_after(std::uint64_t frame) const {
  const auto next = std::ranges::upper_bound(changes, frame);
  if (next == changes.end()) return std::nullopt;
  return *next;
}

void session_set_paused(SessionCounters& session, bool paused) {
  const auto timeline = session.timeline.lock();
  if (timeline->paused_at(timeline->furthest) != paused) {
    timeline->changes.push_back(timeline->furthest);
  }
  session.paused = paused;
}

const RecordFormat& record_format(std::string_view setting) {
  if (setting == "aac") return kRecordFormats[1];
  if (setting == "opus") return kRecordFormats[2];
  if (setting == "flac") return kRecordFormats[3];
  return kRecordFormats[0];
}

std::uint32_t strip_track_bitrate(std::uint32_t session_bitrate) {
  return std::max(session_bitrate / 2, kLowestStripBitrate);
}

std::vector<std::string> recorder_track_command(const TrackCommandInput& input) {
  const RecordFormat& format = record_format(input.format);
  std::vector<std::string> args{"-hide_banner", "-loglevel",
                                "error",        "-nostdin",
                                "-f",           "f32le",
                                "-ar",          "48000",
                                "-ac",          input.channels == 1 ? "1" : "2",
                                "-i",           "pipe:0",
                                "-c:a",         std::string(format.codec)};
  if (format.has_bitrate) {
    args.emplace_back("-b:a");
    args.push_back(fmt::format("{}k", input.bitrate));
  }
  args.insert(args.end(), format.extra.begin(), format.extra.end());
  const std::string host_note =
      input.host.empty() ? std::string() : fmt::format(" · host: {}", input.host);
  const std::pair<std::string_view, std::string> tags[] = {
      {"title", fmt::format("{} — {}", input.session_name, input.label)},
      {"artist", std::string(input.host.empty() ? input.station : input.host)},
      {"album", std::string(input.session_name)},
      {"album_artist", std::string(input.station)},
      {"date", format_local(input.started, "%Y-%m-%d")},
      {"genre", "Radio"},
      {"track", std::to_string(input.number)},
      {"comment",
       fmt::format("Recorded {} on {} with Kestrava Solvane{}",
                   format_local(input.started, "%Y-%m-%d %H:%M"), input.station, host_note)},
  };
  for (const auto& [key, value] : tags) {
    args.emplace_back("-metadata");
    args.push_back(fmt::format("{}={}", key, value));
  }
  args.push_back(to_text(input.output));
  return args;
}

std::uint8_t overview_byte(float peak) {
  const float root = std::sqrt(std::clamp(peak, 0.0F, 1.0F));
  return static_cast<std::uint8_t>(std::clamp(root * 255.0F, 0.0F, 255.0F));
}

void TrackMeter::take(std::span<const float> samples, bool paused, std::string& output,
                      std::vector<std::uint8_t>& new_overview) {
  for (const float sample : samples) {
    const float magnitude = std::isfinite(sample) ? std::fabs(sample) : 0.0F;
    pass_peak_ = std::max(pass_peak_, magnitude);
    const bool first_of_frame = index_in_pass_++ % channels_ == 0;
    if (paused) continue;
    append_sample(output, sample);
    if (!first_of_frame) continue;
    bucket_peak_ = std::max(bucket_peak_, magnitude);
    if (++bucket_frames_ == kOverviewFrames) {
      new_overview.push_back(overview_byte(bucket_peak_));
      bucket_frames_ = 0;
      bucket_peak_ = 0;
    }
  }
}

float TrackMeter::end_pass() {
  const float peak = pass_peak_;
  pass_peak_ = peak * kLevelDecay;
  index_in_pass_ = 0;
  return peak;
}

std::jthread recorder_track_start(std::uint32_t tap, TrackJob job) {
  // A thread body must be copyable; the run owns the child and the ring.
  return start_thread(fmt::format("rec-{}", tap),
                      [run = std::make_shared<TrackRun>(std::move(job))](
                          const std::stop_token& stop) { (*run)(stop); });
}

}  // namespace solvane
