/*
 * Shapes the finished mix for broadcast, one stereo frame at a time. Each frame passes through
 * gain control, three-band compression, equalising, widening, clipping and the FM stage, and ends
 * in the limiter, so that no later stage can raise the peaks again. The stages keep state from
 * frame to frame, so frames must arrive in order. The constructor applies default settings, which
 * makes the chain usable before the first preset.
 */
#include "audio/programme_chain.h"

namespace solvane {
namespace {

constexpr float kAgcKneeDb = 12;
constexpr float kBandKneeDb = 6;
constexpr float kLowestLowSplitHz = 40;
constexpr float kHighestLowSplitHz = 800;
constexpr float kLowestHighSplitHz = 1000;
constexpr float kHighestHighSplitHz = 12000;
constexpr float kWidest = 2;

}  // namespace

void ProgrammeChain::configure(const MasterCfg& master) noexcept {
  agc_.configure({.on = master.agc.on,
                  .threshold_db = master.agc.threshold,
                  .ratio = master.agc.ratio,
                  .knee_db = kAgcKneeDb,
                  .attack_ms = master.agc.attack,
                  .release_ms = master.agc.release,
                  .makeup_db = master.agc.makeup});
  // The two ranges do not overlap, which keeps the low split below the high one: a preset with 900
  // Hz for both gets 800 and 1000.
  crossover_.configure(std::clamp(master.xover[0], kLowestLowSplitHz, kHighestLowSplitHz),
                       std::clamp(master.xover[1], kLowestHighSplitHz, kHighestHighSplitHz));
  for (std::size_t i = 0; i < bands_.size(); ++i) {
    const BandP& band = master.bands[i];
    // A ratio of 1 or less switches off the band's compressor, but its gain still applies in
    // compress_bands.
    bands_[i].compressor.configure({.on = band.ratio > 1,
                                    .threshold_db = band.threshold,
                                    .ratio = band.ratio,
                                    .knee_db = kBandKneeDb,
                                    .attack_ms = band.attack,
                                    .release_ms = band.release});
    bands_[i].gain = db_to_gain(band.gain);
  }
  bass_.configure(design_low_shelf(master.eq.bass.f, master.eq.bass.g));
  air_.configure(design_high_shelf(master.eq.air.f, master.eq.air.g));
  width_ = std::clamp(master.width, 0.0F, kWidest);
  clipper_.configure(master.clip.drive, master.clip.mix);
  fm_.configure(master.fm.on, master.fm.preemph_us, master.fm.lowpass);
  const LimP& limiter = master.limiter;
  limiter_.configure({limiter.on, limiter.drive, limiter.ceiling, limiter.release});
}

Stereo ProgrammeChain::process(Stereo x) noexcept {
  x = agc_.process(x);
  x = compress_bands(x);
  x = air_.process(bass_.process(x));
  x = widen(x);
  x = clipper_.process(x);
  x = fm_.process(x);
  return limiter_.process(x);
}

Stereo ProgrammeChain::compress_bands(Stereo x) noexcept {
  const auto split = crossover_.process(x);
  Stereo sum;
  for (std::size_t i = 0; i < bands_.size(); ++i) {
    sum += bands_[i].compressor.process(split[i]) * bands_[i].gain;
  }
  return sum;
}

Stereo ProgrammeChain::widen(Stereo x) const noexcept {
  // Width scales only the difference between the sides: 0.8 and 0.4 have a mid of 0.6 and a side
  // of 0.2, so a width of 2 gives 1.0 and 0.2, and a width of 0 gives 0.6 on both.
  const float mid = mono_of(x);
  const float side = (x.left - x.right) * 0.5F * width_;
  return {mid + side, mid - side};
}

// Writes only the chain's own fields and leaves the rest of the meters to the caller.
void ProgrammeChain::take_meters(Meters& meters) noexcept {
  meters.agc = agc_.take_peak_reduction();
  for (std::size_t i = 0; i < bands_.size(); ++i) {
    meters.bands[i] = bands_[i].compressor.take_peak_reduction();
  }
  meters.lim = limiter_.take_peak_reduction();
}

}  // namespace solvane
