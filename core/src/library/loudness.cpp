/*
 * Measures queued tracks with libebur128 and stores the results in the library. For each id the
 * path is looked up under the db lock, the file is decoded without it, and the lock is taken again
 * to store the result, so a long file does not hold up other users of the library. As the track
 * may change or go meanwhile, it is looked up afresh the second time.
 */
#include "library/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "audio/decoder.h"
#include "base/json.h"
#include "library/document.h"

namespace solvane {
namespace {

constexpr double kMeasuredSeconds = 3 * 3600;
constexpr unsigned kChannels = 2;
constexpr unsigned long kRate = 48000;
// Keeps the logarithm finite for a peak of zero: 20 * log10(1e-9) is -180 dB.
constexpr double kSilentPeak = 1e-9;

// For example -14.26 becomes -142.6, is rounded to -143 and gives -14.3.
double to_one_decimal(double value) { return std::round(value * 10) / 10; }

struct MeterDeleter {
  void operator()(ebur128_state* meter) const { ebur128_destroy(&meter); }
};

/// Gives whether the track is still there to be measured, and its path.
std::optional<std::string> path_to_measure(const LibraryState& library, const std::string& id) {
  const TrackRef track = library.db.lock()->tracks.find(id);
  // An id can be queued more than once or wait for long, so the track may have been measured, lost
  // its file or gone by now.
  if (!track || track->lufs || track->missing) return std::nullopt;
  return track->path;
}

std::optional<Json> store_loudness(LibraryState& library, const std::string& id,
                                   const std::optional<Loudness>& measured) {
  const auto db = library.db.lock();
  const TrackRef track = db->tracks.find(id);
  if (!track) return std::nullopt;
  const TrackRef stored = db->tracks.edit(*track, [&](Track& copy) {
    if (measured) {
      copy.lufs = measured->lufs;
      copy.peak = measured->peak_db;
    } else {
      // This counts as measured, so path_to_measure turns the track down from now on.
      copy.lufs = kUnmeasurableLufs;
      copy.playable = false;
    }
  });
  return track_to_json(*stored);
}

}  // namespace

std::optional<Loudness> measure_loudness(const fs::path& path, const std::stop_token& stop) {
  const std::unique_ptr<ebur128_state, MeterDeleter> meter(
      ebur128_init(kChannels, kRate, EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK));
  if (!meter) return std::nullopt;
  const auto decoded =
      decode_to_48k(path, 0, kMeasuredSeconds, [&](std::span<const float> samples) {
        // The meter counts frames, not samples: 960 interleaved stereo samples are 480 frames.
        ebur128_add_frames_float(meter.get(), samples.data(), samples.size() / kChannels);
        return !stop.stop_requested();
      });
  if (!decoded || stop.stop_requested()) return std::nullopt;
  double lufs = 0;
  // Silence gives minus infinity with a success code, hence the second test.
  if (ebur128_loudness_global(meter.get(), &lufs) != EBUR128_SUCCESS || !std::isfinite(lufs)) {
    return std::nullopt;
  }
  double peak = 0;
  for (unsigned channel = 0; channel < kChannels; ++channel) {
    double channel_peak = 0;
    ebur128_sample_peak(meter.get(), channel, &channel_peak);
    peak = std::max(peak, channel_peak);
  }
  return Loudness{.lufs = to_one_decimal(lufs),
                  .peak_db = to_one_decimal(20 * std::log10(std::max(peak, kSilentPeak)))};
}

void library_measure_queued(LibraryState& library, const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    const auto id = library.loudness_queue.try_receive();
    if (!id) return;
    const auto path = path_to_measure(library, *id);
    if (!path) continue;
    const auto measured = measure_loudness(to_path(*path), stop);
    // A measurement cut short by the end of the program is no failure of the file's.
    if (stop.stop_requested()) return;
    const auto form = store_loudness(library, *id, measured);
    if (!form) continue;
    library_mark_changed(library);
    library_emit(library, "library:track", *form);
  }
}

}  // namespace solvane
