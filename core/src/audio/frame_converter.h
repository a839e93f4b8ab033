#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "audio/decoder.h"
#include "audio/libav.h"

namespace solvane {

/// Where decoding from a start in the studio's frames begins in a source of another rate.
struct ResamplerStart {
  /// A source sample that falls exactly on one of the studio's frames.
  double source_seconds = 0;
  /// The frames from there to the start, which give the resampler its history and are dropped.
  std::uint64_t discard_frames = 0;
};
ResamplerStart resampler_start(std::uint64_t start_frame, int rate);

/// Interleaves one result of the resampler into `interleaved`, which is reused from call to call,
/// adds its frames to `frames` and returns the sink's answer for them. A sample that is not
/// finite becomes 0. `right` is at least as long as `left`.
bool hand_over_chunk(std::span<const float> left, std::span<const float> right,
                     std::vector<float>& interleaved, std::uint64_t& frames,
                     const DecodeSink& sink);

/// Turns decoded frames of any sample format, channel count and rate into the studio's format and
/// hands them to a sink. The format may change from one frame to the next.
class FrameConverter {
 public:
  /// The first `discard_frames` frames of the output only fill the resampler's history.
  FrameConverter(const DecodeSink& sink, std::uint64_t discard_frames)
      : sink_(sink), discard_frames_(discard_frames) {}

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

  const DecodeSink& sink_;
  std::uint64_t discard_frames_;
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
