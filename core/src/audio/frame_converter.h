#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "audio/decoder.h"
#include "audio/libav.h"

namespace solvane {

/// Turns decoded frames of any sample format, channel count and rate into the studio's format and
/// hands them to a sink. The format may change from one frame to the next.
class FrameConverter {
 public:
  explicit FrameConverter(const DecodeSink& sink) : sink_(sink) {}

  /// Converts the frame from its sample `first` on. False when the sink has had enough.
  Result<bool> convert(const AVFrame& frame, int first);
  /// Hands over what the resampler still holds.
  Result<bool> flush();

  std::uint64_t frames_emitted() const { return frames_emitted_; }

 private:
  using Planes = std::array<const std::uint8_t*, 2>;

  Result<> configure(AVSampleFormat format, int rate);
  Planes left_and_right(const AVFrame& frame, int first, int count);
  Result<bool> resample(const std::uint8_t** planes, int count);
  bool hand_over_chunk(std::size_t frames);

  const DecodeSink& sink_;
  LibavPtr<SwrContext> resampler_;
  AVSampleFormat format_ = AV_SAMPLE_FMT_NONE;
  int rate_ = 0;
  std::uint64_t frames_emitted_ = 0;

  // Kept from chunk to chunk, so that a running decode does not allocate.
  std::array<std::vector<std::uint8_t>, 2> unpacked_;
  std::array<std::vector<float>, 2> resampled_;
  std::vector<float> interleaved_;
};

}  // namespace solvane
