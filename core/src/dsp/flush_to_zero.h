#pragma once

#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace solvane {

/// While it lives, this thread takes subnormal numbers for zero. Every filter decays into them in
/// silence, and a processor can be a hundred times slower on them.
class FlushToZero {
 public:
  FlushToZero() noexcept { write_mode(saved_ | kFlushBits); }
  ~FlushToZero() { write_mode(saved_); }
  FlushToZero(const FlushToZero&) = delete;
  FlushToZero& operator=(const FlushToZero&) = delete;

 private:
#if defined(__SSE2__) || defined(_M_X64)
  using Mode = unsigned;
  static constexpr Mode kFlushBits = 0x8040;  // FTZ and DAZ of MXCSR
  static Mode read_mode() noexcept { return _mm_getcsr(); }
  static void write_mode(Mode mode) noexcept { _mm_setcsr(mode); }
#elif defined(__aarch64__)
  using Mode = std::uint64_t;
  static constexpr Mode kFlushBits = Mode{1} << 24;  // FZ of FPCR
  static Mode read_mode() noexcept {
    Mode mode;
    asm volatile("mrs %0, fpcr" : "=r"(mode));
    return mode;
  }
  static void write_mode(Mode mode) noexcept { asm volatile("msr fpcr, %0" : : "r"(mode)); }
#else
#error "Add this processor's way of flushing subnormal numbers to zero."
#endif

  const Mode saved_ = read_mode();
};

}  // namespace solvane
