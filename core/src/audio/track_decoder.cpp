#include "audio/track_decoder.h"

#include "base/numbers.h"

namespace solvane {
namespace {

/// Compressed frames lean on those before them, so decoding starts this much ahead of a position.
constexpr double kRunUpSeconds = 0.5;
/// Beyond what containers round their time stamps by (Matroska: to the millisecond).
constexpr double kStampSlackSeconds = 0.002;

}  // namespace

Result<TrackDecoder> TrackDecoder::open(const std::filesystem::path& path) {
  auto reader = media_open_probe(path);
  if (!reader) return Failure(reader.error());
  TrackDecoder decoder(path, std::move(*reader));
  const AVStream* const track = decoder.track_;
  if (!track) return fail("no audio track");

  const AVCodec* const codec = avcodec_find_decoder(track->codecpar->codec_id);
  if (!codec) return libav_failure(AVERROR_DECODER_NOT_FOUND);
  decoder.codec_ = libav_own(avcodec_alloc_context3(codec));
  int code = avcodec_parameters_to_context(decoder.codec_.get(), track->codecpar);
  decoder.codec_->pkt_timebase = track->time_base;
  if (code >= 0) code = avcodec_open2(decoder.codec_.get(), codec, nullptr);
  if (code < 0) return libav_failure(code);

  decoder.advance();
  // Damaged packets are skipped, but a file that has nothing else has failed.
  if (!decoder.has_frame() && decoder.last_error_) return libav_failure(*decoder.last_error_);
  decoder.origin_ = decoder.frame_->pts;
  return decoder;
}

Result<> TrackDecoder::go_back_before(double seconds) {
  sought_ = seconds > 2 * kRunUpSeconds && seek_before(seconds);
  if (sought_) return {};
  // Still on the first frame, which is where decoding from the beginning would start.
  if (seconds <= 2 * kRunUpSeconds && position_ == 0) return {};
  // A failed seek leaves the reader anywhere. Decoding all the way is slow, but right.
  auto again = open(path_);
  if (!again) return Failure(again.error());
  *this = std::move(*again);
  return {};
}

/// Positions count from the first frame's time stamp, which an encoder's delay moves away from 0.
bool TrackDecoder::seek_before(double seconds) {
  if (!has_frame() || origin_ == AV_NOPTS_VALUE) return false;
  const double tick_seconds = av_q2d(track_->time_base);
  // Half the range, because the library adds to the time stamp without checking.
  const auto ticks = std::min(saturate_cast<std::int64_t>((seconds - kRunUpSeconds) / tick_seconds),
                              std::numeric_limits<std::int64_t>::max() / 2);
  if (av_seek_frame(&reader_.format(), track_->index, saturating_add(origin_, ticks),
                    AVSEEK_FLAG_BACKWARD) < 0) {
    return false;
  }
  avcodec_flush_buffers(codec_.get());
  draining_ = false;
  advance();
  if (!has_frame() || frame_->pts == AV_NOPTS_VALUE) return false;
  position_ = static_cast<double>(saturating_sub(frame_->pts, origin_)) * tick_seconds;
  return position_ <= seconds;
}

void TrackDecoder::advance() {
  if (has_frame()) position_ += static_cast<double>(frame_->nb_samples) / frame_->sample_rate;
  while (true) {
    const int code = avcodec_receive_frame(codec_.get(), frame_.get());
    if (code >= 0) {
      if (!has_frame() || frame_->sample_rate <= 0 || frame_->ch_layout.nb_channels <= 0) continue;
      catch_up_with_stamp();
      return;
    }
    if (code != AVERROR(EAGAIN) && code != AVERROR_EOF) last_error_ = code;
    if (code == AVERROR_EOF || !feed_packet()) return;
  }
}

/// Counting frames misses the audio of skipped packets; their frames' time stamps show it.
void TrackDecoder::catch_up_with_stamp() {
  if (origin_ == AV_NOPTS_VALUE || frame_->pts == AV_NOPTS_VALUE) return;
  const double stamped =
      static_cast<double>(saturating_sub(frame_->pts, origin_)) * av_q2d(track_->time_base);
  if (stamped > position_ + kStampSlackSeconds) position_ = stamped;
}

/// False when nothing is left to give the codec.
bool TrackDecoder::feed_packet() {
  if (draining_) return false;
  int code = 0;
  do {
    av_packet_unref(packet_.get());
    code = av_read_frame(&reader_.format(), packet_.get());
  } while (code >= 0 && packet_->stream_index != track_->index);

  if (code < 0) {
    if (code != AVERROR_EOF) last_error_ = code;
    draining_ = true;
    avcodec_send_packet(codec_.get(), nullptr);
  } else if (packet_->size > 0) {
    // An empty packet would tell the codec that the file is over.
    if (code = avcodec_send_packet(codec_.get(), packet_.get()); code < 0) last_error_ = code;
  }
  return true;
}

}  // namespace solvane
