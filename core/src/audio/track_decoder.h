#pragma once

#include <filesystem>
#include <optional>

#include "audio/libav.h"
#include "audio/media_reader.h"

namespace solvane {

/// The audio track of a file as decoded frames, each with its place in time.
class TrackDecoder {
 public:
  /// The first frame begins at or before `start_seconds`, unless the file is shorter.
  static Result<TrackDecoder> open(const std::filesystem::path& path, double start_seconds);

  /// Whether there is a current frame; false at the end of the file.
  bool has_frame() const { return frame_->nb_samples > 0; }
  const AVFrame& frame() const { return *frame_; }
  /// Seconds from the start of the audio to the current frame.
  double position() const { return position_; }

  /// Moves on to the next frame that can be decoded.
  void advance();

 private:
  explicit TrackDecoder(MediaReader reader) : reader_(std::move(reader)) {}

  static Result<TrackDecoder> open_at_beginning(const std::filesystem::path& path);
  bool seek_before(double seconds);
  bool feed_packet();

  MediaReader reader_;
  AVStream* track_ = reader_.audio_track();
  LibavPtr<AVCodecContext> codec_;
  LibavPtr<AVPacket> packet_ = libav_own(av_packet_alloc());
  LibavPtr<AVFrame> frame_ = libav_own(av_frame_alloc());
  double position_ = 0;
  bool draining_ = false;
  std::optional<int> last_error_;
};

}  // namespace solvane
