#pragma once

#include <cstdint>

#include "base/clock.h"

namespace solvane::http {

/// Tells a peer that takes what waits for it, however slowly, from one that takes nothing: the
/// one rule by which listeners, responses and sockets that stopped reading give up their places.
class TakeWatch {
 public:
  /// The longest a peer may take none of what waits for it.
  static constexpr auto kLongestIdle = 30s;

  explicit TakeWatch(Instant start = {}) : since_(start) {}
  /// `taken`: all the peer has taken so far; `waiting`: whether anything waits for it. True once
  /// it has taken nothing for `kLongestIdle` while something waited.
  bool given_up(std::uint64_t taken, bool waiting, Instant now) {
    if (taken != taken_ || !waiting) {
      taken_ = taken;
      since_ = now;
      return false;
    }
    return now - since_ >= kLongestIdle;
  }
  /// How long, as of the last `given_up`, the peer has taken nothing while something waited.
  Duration idle(Instant now) const { return now - since_; }

 private:
  std::uint64_t taken_ = 0;
  Instant since_;
};

}  // namespace solvane::http
