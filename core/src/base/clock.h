#pragma once

#include <chrono>
#include <cstdint>

namespace solvane {

using namespace std::chrono_literals;

/// A moment of wall-clock time in milliseconds since the Unix epoch, as documents and logs hold it.
using UnixMs = std::int64_t;

/// A moment on the monotonic clock, for time-outs and intervals: it ignores changes of the date.
using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

inline UnixMs unix_now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

inline Instant monotonic_now() { return std::chrono::steady_clock::now(); }

/// The time as seen by a module that reads it in many places, so that a test can move it. A
/// single rule simply takes the instant as an argument.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual UnixMs wall() const { return unix_now(); }
  virtual Instant now() const { return monotonic_now(); }
};

inline const Clock& real_clock() {
  static const Clock clock;
  return clock;
}

}  // namespace solvane
