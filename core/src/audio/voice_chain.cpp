/*
 * Translates a strip's settings into coefficients and parameters for the stages that step runs one
 * at a time, with limits where a setting could leave a filter's usable range.
 */
#include "audio/voice_chain.h"

namespace solvane {
namespace {

constexpr float kLowestHighPassHz = 20;
constexpr float kHighPassQ = 0.707F;
constexpr float kWidestBandQ = 0.2F;

BiquadCoefficients design_band(const Fg& band) {
  return design_peak(band.f, band.g, std::max(band.q, kWidestBandQ));
}

}  // namespace

void VoiceChain::configure(const StripCfg& strip) noexcept {
  // Bound by position, so the names must follow the order of the members of proc.
  const auto& [high_pass_hz, gate, eq, comp, deess, sat, lev] = strip.proc;
  // Phase inverts the polarity through the sign: a trim of -6 dB gives about 0.5, or -0.5 when
  // inverted.
  trim_ = strip.phase ? -db_to_gain(strip.trim) : db_to_gain(strip.trim);
  high_pass_.configure(design_high_pass(std::max(high_pass_hz, kLowestHighPassHz), kHighPassQ));
  gate_.configure({gate.on, gate.threshold, gate.range, gate.attack, gate.release, gate.hold});
  // The indices must follow the order of the stages from low_shelf to high_shelf, from which step
  // computes them.
  equaliser_[0].configure(design_low_shelf(eq.low.f, eq.low.g));
  equaliser_[1].configure(design_band(eq.mid));
  equaliser_[2].configure(design_band(eq.pres));
  equaliser_[3].configure(design_high_shelf(eq.high.f, eq.high.g));
  // When off, step bypasses the compressor, and its makeup gain with it.
  compressor_.configure({.on = comp.on && comp.ratio > 1,
                         .threshold_db = comp.threshold,
                         .ratio = comp.ratio,
                         .knee_db = comp.knee,
                         .attack_ms = comp.attack,
                         .release_ms = comp.release,
                         .makeup_db = comp.makeup});
  de_esser_.configure({deess.on, deess.f, deess.threshold, deess.amount});
  saturator_.configure(sat.drive, sat.mix);
  // Works nearly as a limiter: at a ratio of 20, a steady level 10 dB above the ceiling comes out
  // about 0.5 dB above it.
  leveller_.configure({.on = lev.on,
                       .threshold_db = lev.ceiling,
                       .ratio = 20,
                       .knee_db = 1,
                       .attack_ms = 0.3F,
                       .release_ms = 60});
}

}  // namespace solvane
