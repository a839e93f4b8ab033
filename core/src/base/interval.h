#pragma once

#include <optional>

#include "base/clock.h"

namespace solvane {

/// Paces a duty inside a faster loop.
class Interval {
 public:
  explicit Interval(Duration period) : period_(period) {}

  /// True the first time, and then whenever a period has passed since it last was.
  bool is_due(Instant now) {
    if (last_ && now - *last_ < period_) return false;
    last_ = now;
    return true;
  }

 private:
  Duration period_;
  std::optional<Instant> last_;
};

}  // namespace solvane
