#pragma once

// Cuts an encoder's MP3 or ADTS output at frame boundaries, so that every chunk a mount keeps
// holds whole frames: a listener who skips ahead, or joins late, goes on from the start of a
// frame. One thread at a time.

#include <string>
#include <string_view>

namespace solvane {

class AudioFrameSplitter {
 public:
  enum class Kind : bool { mpeg, adts };
  explicit AudioFrameSplitter(Kind kind) : kind_(kind) {}

  /// The bytes up to the end of the last whole frame that `bytes` completes; the rest waits for
  /// the next call. An ID3 tag counts as a frame. Bytes that begin no frame pass on as they came,
  /// and so does what stays incomplete longer than any frame can be.
  std::string feed(std::string_view bytes);
  /// The encoder is gone: what it left incomplete is dropped, so that it is never joined to the
  /// next encoder's first bytes.
  void drop_pending() { pending_.clear(); }

 private:
  Kind kind_;
  std::string pending_;
};

}  // namespace solvane
