#pragma once

namespace solvane {

/// The last four samples of one channel, and the Catmull-Rom curve through them.
class SplineHistory {
 public:
  void push(float sample) noexcept {
    p0_ = p1_;
    p1_ = p2_;
    p2_ = p3_;
    p3_ = sample;
  }

  /// The value at `t`, from 0 to 1, between the two middle samples.
  float at(float t) const noexcept {
    const float slope = 0.5F * (p2_ - p0_);
    const float square = p0_ - 2.5F * p1_ + 2 * p2_ - 0.5F * p3_;
    const float cube = 1.5F * (p1_ - p2_) + 0.5F * (p3_ - p0_);
    return p1_ + t * (slope + t * (square + t * cube));
  }

 private:
  float p0_ = 0;
  float p1_ = 0;
  float p2_ = 0;
  float p3_ = 0;
};

}  // namespace solvane
