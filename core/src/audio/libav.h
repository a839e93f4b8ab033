#pragma once

// The FFmpeg libraries, with owners for what they allocate. Only the decoder's sources include it.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <memory>
#include <new>

#include "base/result.h"

namespace solvane {

struct LibavDeleter {
  void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
  void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
  void operator()(SwrContext* resampler) const { swr_free(&resampler); }
  void operator()(AVIOContext* io) const {
    av_free(io->buffer);
    avio_context_free(&io);
  }
};

template <class T>
using LibavPtr = std::unique_ptr<T, LibavDeleter>;

/// Takes over what an allocating function returned.
template <class T>
LibavPtr<T> libav_own(T* allocated) {
  if (!allocated) throw std::bad_alloc();
  return LibavPtr<T>(allocated);
}

inline Failure libav_failure(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return Failure(text);
}

}  // namespace solvane
