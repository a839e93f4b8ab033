#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

struct AVFormatContext;
struct AVStream;

namespace solvane {

enum class TagKey { title, artist, album_artist, album, genre, date };

struct MediaTag {
  TagKey key;
  /// Valid UTF-8, as long as the file has it and not trimmed.
  std::string value;
};

/// An open audio file whose container is recognised. For one thread at a time.
class MediaReader {
 public:
  MediaReader(MediaReader&&) noexcept;
  MediaReader& operator=(MediaReader&&) noexcept;
  ~MediaReader();

  /// In the order in which they are listed: the file's own, then those of its audio track.
  std::vector<MediaTag> tags() const;

  /// The length of the audio track; 0 without one. Where the container does not state it, the
  /// packets are counted, which reads the file to its end.
  double duration_seconds();

  // For the decoder.
  AVFormatContext& format() const;
  /// The first audio track with a known codec, or nullptr.
  AVStream* audio_track() const;

 private:
  struct Source;
  explicit MediaReader(std::unique_ptr<Source> source);
  friend Result<MediaReader> media_open_probe(const std::filesystem::path& path);

  std::unique_ptr<Source> source_;
};

/// Opens a local file as one of the audio containers. Whatever it holds, a playlist for instance,
/// no other file and no address is opened. The error is the system's or the decoding library's.
Result<MediaReader> media_open_probe(const std::filesystem::path& path);

}  // namespace solvane
