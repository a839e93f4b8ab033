#pragma once

#include <filesystem>
#include <optional>

#include "audio/libav.h"
#include "audio/media_reader.h"

namespace solvane {

/// The audio track of a file as decoded frames, each with its place in time.
class TrackDecoder {
 public:
  /// Positioned on the first frame of the file.
  static Result<TrackDecoder> open(const std::filesystem::path& path);

  /// Moves to a frame that begins at or before `seconds`, unless the file is shorter. Where the
  /// file cannot seek there, decoding starts again from the beginning.
  Result<> go_back_before(double seconds);

  /// Whether there is a current frame; false at the end of the file.
  bool has_frame() const { return frame_->nb_samples > 0; }
  const AVFrame& frame() const { return *frame_; }
  /// Seconds from the start of the audio to the current frame.
  double position() const { return position_; }
  /// The rate the track states; frames may still bring another.
  int stated_rate() const { return track_->codecpar->sample_rate; }
  /// Whether the last `go_back_before` found its place by seeking.
  bool sought() const { return sought_; }

  /// Moves on to the next frame that can be decoded.
  void advance();

 private:
  TrackDecoder(std::filesystem::path path, MediaReader reader)
      : path_(std::move(path)), reader_(std::move(reader)) {}

  bool seek_before(double seconds);
  void catch_up_with_stamp();
  bool feed_packet();

  std::filesystem::path path_;
  MediaReader reader_;
  AVStream* track_ = reader_.audio_track();
  LibavPtr<AVCodecContext> codec_;
  LibavPtr<AVPacket> packet_ = libav_own(av_packet_alloc());
  LibavPtr<AVFrame> frame_ = libav_own(av_frame_alloc());
  double position_ = 0;
  /// The first frame's time stamp, from which positions count.
  std::int64_t origin_ = AV_NOPTS_VALUE;
  bool draining_ = false;
  bool sought_ = false;
  std::optional<int> last_error_;
};

}  // namespace solvane
