#include "dsp/compressor.h"

namespace solvane {
namespace {

constexpr float kFastestAttackMs = 0.05F;
constexpr float kFastestReleaseMs = 5;

}  // namespace

void Compressor::configure(const Settings& settings) noexcept {
  on_ = settings.on;
  threshold_db_ = settings.threshold_db;
  knee_db_ = std::max(settings.knee_db, 0.0F);
  // Below the faintest level the detector reads kSilenceDb, which may still lie above a knee this
  // low; then every frame has to be computed.
  const float knee_start_db = threshold_db_ - knee_db_ / 2;
  knee_start_ = knee_start_db > kSilenceDb ? db_to_gain(knee_start_db) : -1;
  slope_ = 1 - 1 / std::max(settings.ratio, 1.0F);
  attack_ = time_coefficient(std::max(settings.attack_ms, kFastestAttackMs));
  release_ = time_coefficient(std::max(settings.release_ms, kFastestReleaseMs));
  makeup_ = db_to_gain(settings.makeup_db);
}

}  // namespace solvane
