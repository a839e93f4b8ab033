#include "audio/frame_converter.h"

#include <algorithm>
#include <cstring>

namespace solvane {
namespace {

constexpr int kChunkFrames = 1024;
constexpr int kSincLength = 128;
constexpr int kSincOversamplingLog2 = 7;
constexpr double kCutOffOfNyquist = 0.95;

// Outside these a header is damaged, and the filter or its output would take gigabytes.
constexpr int kLowestRate = 1000;
constexpr int kHighestRate = 768000;

}  // namespace

Result<bool> FrameConverter::convert(const AVFrame& frame, int first) {
  const AVSampleFormat format = av_get_planar_sample_fmt(static_cast<AVSampleFormat>(frame.format));
  if (format != format_ || frame.sample_rate != rate_) {
    if (auto more = flush(); !more || !*more) return more;
    if (const auto ready = configure(format, frame.sample_rate); !ready) {
      return Failure(ready.error());
    }
  }
  for (; first < frame.nb_samples; first += kChunkFrames) {
    const int count = std::min(kChunkFrames, frame.nb_samples - first);
    Planes planes = left_and_right(frame, first, count);
    if (auto more = resample(planes.data(), count); !more || !*more) return more;
  }
  return true;
}

Result<bool> FrameConverter::flush() { return resampler_ ? resample(nullptr, 0) : true; }

Result<> FrameConverter::configure(AVSampleFormat format, int rate) {
  if (rate < kLowestRate || rate > kHighestRate) return fail("unsupported sample rate {}", rate);
  resampler_ = libav_own(swr_alloc());
  SwrContext* const swr = resampler_.get();
  av_opt_set(swr, "in_chlayout", "stereo", 0);
  av_opt_set(swr, "out_chlayout", "stereo", 0);
  av_opt_set_int(swr, "in_sample_rate", rate, 0);
  av_opt_set_int(swr, "out_sample_rate", kSampleRate, 0);
  av_opt_set_sample_fmt(swr, "in_sample_fmt", format, 0);
  av_opt_set_sample_fmt(swr, "internal_sample_fmt", AV_SAMPLE_FMT_FLTP, 0);
  av_opt_set_sample_fmt(swr, "out_sample_fmt", AV_SAMPLE_FMT_FLTP, 0);
  av_opt_set_int(swr, "filter_size", kSincLength, 0);
  av_opt_set_int(swr, "phase_shift", kSincOversamplingLog2, 0);
  av_opt_set_int(swr, "linear_interp", 1, 0);
  av_opt_set_int(swr, "filter_type", SWR_FILTER_TYPE_BLACKMAN_NUTTALL, 0);
  av_opt_set_double(swr, "cutoff", kCutOffOfNyquist, 0);
  if (const int code = swr_init(swr); code < 0) return libav_failure(code);
  format_ = format;
  rate_ = rate;
  return {};
}

/// Picks the channels by hand, because the resampler would mix the others into them.
FrameConverter::Planes FrameConverter::left_and_right(const AVFrame& frame, int first, int count) {
  const auto width = static_cast<std::size_t>(av_get_bytes_per_sample(format_));
  const auto channels = static_cast<std::size_t>(frame.ch_layout.nb_channels);
  Planes planes{};
  for (std::size_t side = 0; side < planes.size(); ++side) {
    const std::size_t channel = std::min(side, channels - 1);
    if (frame.format == format_) {
      planes[side] = frame.extended_data[channel] + first * width;
      continue;
    }
    unpacked_[side].resize(count * width);
    const std::uint8_t* const packed = frame.data[0] + (first * channels + channel) * width;
    for (int i = 0; i < count; ++i) {
      std::memcpy(&unpacked_[side][i * width], packed + i * channels * width, width);
    }
    planes[side] = unpacked_[side].data();
  }
  return planes;
}

Result<bool> FrameConverter::resample(const std::uint8_t** planes, int count) {
  const int room = swr_get_out_samples(resampler_.get(), count);
  if (room < 0) return libav_failure(room);
  std::array<std::uint8_t*, 2> output{};
  for (std::size_t side = 0; side < output.size(); ++side) {
    resampled_[side].resize(std::max(room, 1));
    output[side] = reinterpret_cast<std::uint8_t*>(resampled_[side].data());
  }
  const int frames = swr_convert(resampler_.get(), output.data(), room, planes, count);
  if (frames < 0) return libav_failure(frames);
  return frames == 0 || hand_over_chunk(static_cast<std::size_t>(frames));
}

bool FrameConverter::hand_over_chunk(std::size_t frames) {
  interleaved_.resize(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    interleaved_[2 * i] = finite_or(resampled_[0][i], 0);
    interleaved_[2 * i + 1] = finite_or(resampled_[1][i], 0);
  }
  frames_emitted_ += frames;
  return sink_(interleaved_);
}

}  // namespace solvane
