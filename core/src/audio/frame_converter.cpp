/*
 * Brings decoded frames to two channels of floats at the studio's rate. Each frame is cut into
 * chunks, its left and right channels are picked out, and these pass through the resampler to the
 * sink. A change of format or rate first empties the old resampler and then sets up a new one.
 * After the last frame the caller has to flush, or the tail held by the filter is missing.
 */
#include "audio/frame_converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace solvane {
namespace {

// Bounds the work between two answers of the sink, and with it the size of the buffers.
constexpr int kChunkFrames = 1024;
constexpr int kSincLength = 128;
constexpr int kSincOversamplingLog2 = 7;
constexpr double kCutOffOfNyquist = 0.95;

// Outside these a header is damaged, and the filter or its output would take gigabytes.
constexpr int kLowestRate = 1000;
constexpr int kHighestRate = 768000;

template <class Sample>
void zero_non_finite(std::span<std::uint8_t> bytes) {
  // Samples are copied out and tested one by one, since a byte buffer promises no alignment for
  // them. An incomplete sample at the end is left alone.
  for (std::size_t at = 0; at + sizeof(Sample) <= bytes.size(); at += sizeof(Sample)) {
    Sample value{};
    std::memcpy(&value, &bytes[at], sizeof value);
    if (!std::isfinite(value)) std::memset(&bytes[at], 0, sizeof value);
  }
}

}  // namespace

// With a studio rate of 48000 and a source of 44100, the period is 160 and the history 140 frames.
// A start at 1000 lies 40 past the grid, which is too little, so one more period makes the discard
// 200. Decoding then begins at frame 800, which is exactly source sample 735.
ResamplerStart resampler_start(std::uint64_t start_frame, int rate) {
  // Equal rates need no history. A rate of zero or less also leaves here, before it could become a
  // divisor.
  if (rate == static_cast<int>(kSampleRate) || rate <= 0) {
    return {static_cast<double>(start_frame) / kSampleRate, 0};
  }
  // Source samples meet the studio's frames once in every `period` frames.
  const std::uint64_t period =
      kSampleRate / std::gcd(kSampleRate, static_cast<std::uint32_t>(rate));
  const auto history =
      std::max<std::uint64_t>(kSincLength, (kSincLength * kSampleRate + rate - 1) / rate);
  std::uint64_t discard = start_frame % period;
  if (discard < history) discard += (history - discard + period - 1) / period * period;
  // Near the beginning there is not enough to go back to: for a start at 100 the discard of 260 is
  // cut to 100, and decoding begins at 0, which lies on both grids.
  discard = std::min(discard, start_frame);
  return {static_cast<double>(start_frame - discard) / kSampleRate, discard};
}

Result<bool> FrameConverter::convert(const AVFrame& frame, int first) {
  const AVSampleFormat format = av_get_planar_sample_fmt(static_cast<AVSampleFormat>(frame.format));
  if (format != format_ || frame.sample_rate != rate_) {
    // The tail of the old format must go out before configure replaces the resampler that holds
    // it. The first frame comes this way too, when there is nothing to flush yet.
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
  // The stored format is the planar variant, so equality means that the frame keeps its channels
  // apart already.
  const bool planar = frame.format == format_;
  // One infinite sample would spread over the whole width of the resampler's filter.
  const bool floating = format_ == AV_SAMPLE_FMT_FLTP || format_ == AV_SAMPLE_FMT_DBLP;
  Planes planes{};
  for (std::size_t side = 0; side < planes.size(); ++side) {
    // A mono source gives its one channel to both sides. Of more than two channels, the first two
    // are used.
    const std::size_t channel = std::min(side, channels - 1);
    const std::uint8_t* const source = planar
                                           ? frame.extended_data[channel] + first * width
                                           : frame.data[0] + (first * channels + channel) * width;
    // Planar integers are read where they are. Floats are copied even when planar, because the
    // cleaning below writes into them and the frame is not ours to change.
    if (planar && !floating) {
      planes[side] = source;
      continue;
    }
    auto& copy = unpacked_[side];
    copy.resize(count * width);
    const std::size_t stride = planar ? width : channels * width;
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
      std::memcpy(&copy[i * width], source + i * stride, width);
    }
    if (format_ == AV_SAMPLE_FMT_FLTP) zero_non_finite<float>(copy);
    if (format_ == AV_SAMPLE_FMT_DBLP) zero_non_finite<double>(copy);
    planes[side] = copy.data();
  }
  return planes;
}

Result<bool> FrameConverter::resample(const std::uint8_t** planes, int count) {
  // An upper bound that includes what the resampler still holds from earlier chunks.
  const int room = swr_get_out_samples(resampler_.get(), count);
  if (room < 0) return libav_failure(room);
  std::array<std::uint8_t*, 2> output{};
  for (std::size_t side = 0; side < output.size(); ++side) {
    // At least one element, so that the output pointers are real even when there is no room to
    // fill.
    resampled_[side].resize(std::max(room, 1));
    output[side] = reinterpret_cast<std::uint8_t*>(resampled_[side].data());
  }
  // Null planes with a count of 0 ask the resampler for its remaining output.
  const int frames = swr_convert(resampler_.get(), output.data(), room, planes, count);
  if (frames < 0) return libav_failure(frames);
  if (frames == 0) return true;
  // The discard can span several results: with 200 to drop and results of 150 frames, the first
  // goes whole and the second loses 50. A result dropped whole still reaches the sink, as an empty
  // span.
  const auto skipped = static_cast<std::size_t>(std::min<std::uint64_t>(discard_frames_, frames));
  discard_frames_ -= skipped;
  const auto produced = std::span(resampled_[0]).first(frames).subspan(skipped);
  return hand_over_chunk(produced, std::span(resampled_[1]).subspan(skipped), interleaved_,
                         frames_emitted_, sink_);
}

bool hand_over_chunk(std::span<const float> left, std::span<const float> right,
                     std::vector<float>& interleaved, std::uint64_t& frames,
                     const DecodeSink& sink) {
  interleaved.clear();
  for (std::size_t i = 0; i < left.size(); ++i) {
    interleaved.push_back(finite_or(left[i], 0));
    interleaved.push_back(finite_or(right[i], 0));
  }
  frames += left.size();
  return sink(interleaved);
}

}  // namespace solvane
