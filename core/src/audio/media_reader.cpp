/*
 * Opens a local audio file through the decoding library's own read and seek callbacks, and answers
 * questions about its tags, track and length. The library sees a cursor over the open file and a
 * made-up name with the real extension. Tags and the choice of track come from what was read at
 * opening, while the length may need a pass through the packets.
 */
#include "audio/media_reader.h"

#include <mutex>

#include "audio/libav.h"
#include "base/enum_names.h"
#include "base/text.h"
#include "platform/files.h"

namespace solvane {
namespace {

constexpr int kReadAheadBytes = 65536;

/// Containers that hold their audio themselves. Playlists and scripts name other files and URLs.
constexpr const char* kContainers = "aac,aiff,caf,flac,matroska,mov,mp3,ogg,w64,wav";

constexpr EnumNames<TagKey, 6> kTagKeys{
    {"title", "artist", "album_artist", "album", "genre", "date"}};

/// The library reads through this and never sees a path, which it would take for a URL.
struct FileCursor {
  File file;
  std::int64_t size = 0;
  std::int64_t offset = 0;
};

int read_bytes(void* opaque, std::uint8_t* buffer, int size) {
  auto& cursor = *static_cast<FileCursor*>(opaque);
  const auto count =
      cursor.file.read_at(static_cast<std::uint64_t>(cursor.offset),
                          {reinterpret_cast<char*>(buffer), static_cast<std::size_t>(size)});
  // The library expects its own codes here: an error of the system becomes an input error, and a
  // read of no bytes becomes the end of the file.
  if (!count) return AVERROR(EIO);
  if (*count == 0) return AVERROR_EOF;
  cursor.offset += static_cast<std::int64_t>(*count);
  return static_cast<int>(*count);
}

std::int64_t seek_bytes(void* opaque, std::int64_t offset, int whence) {
  auto& cursor = *static_cast<FileCursor*>(opaque);
  // This is a question about the size and must not move the cursor.
  if (whence == AVSEEK_SIZE) return cursor.size;
  // The library turns relative seeks into absolute ones itself.
  if (whence != SEEK_SET || offset < 0) return AVERROR(EINVAL);
  return cursor.offset = offset;
}

// Refuses whatever else a container asks to have opened, so a reference inside the file leads
// nowhere.
int refuse_to_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

void append_tags(const AVDictionary* dictionary, std::vector<MediaTag>& tags) {
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX))) {
    // Tag names are compared in lower case, and those without a matching key are left out.
    if (const auto key = kTagKeys.parse(ascii_lower(entry->key))) {
      tags.push_back({*key, utf8_lossy(entry->value)});
    }
  }
}

// Counts from the current position and leaves the reader at the end, so whoever wants to decode
// afterwards has to seek first. A read error ends the count like the end of the file, with the sum
// so far.
double count_packet_seconds(AVFormatContext& format, const AVStream& track) {
  const auto packet = libav_own(av_packet_alloc());
  double ticks = 0;
  for (; av_read_frame(&format, packet.get()) >= 0; av_packet_unref(packet.get())) {
    if (packet->stream_index == track.index) ticks += static_cast<double>(packet->duration);
  }
  // Durations are in units of the track's time base: 441000 ticks of 1/44100 make 10 seconds.
  return ticks * av_q2d(track.time_base);
}

}  // namespace

// The order of the members matters. They are destroyed from the last to the first, so the format
// goes before the io it reads through, and the io before the cursor it points to.
struct MediaReader::Source {
  FileCursor cursor;
  LibavPtr<AVIOContext> io;
  LibavPtr<AVFormatContext> format;
};

MediaReader::MediaReader(std::unique_ptr<Source> source) : source_(std::move(source)) {}
MediaReader::MediaReader(MediaReader&&) noexcept = default;
MediaReader& MediaReader::operator=(MediaReader&&) noexcept = default;
MediaReader::~MediaReader() = default;

AVFormatContext& MediaReader::format() const { return *source_->format; }

AVStream* MediaReader::audio_track() const {
  for (AVStream* track : std::span(format().streams, format().nb_streams)) {
    const AVCodecParameters& codec = *track->codecpar;
    if (codec.codec_type == AVMEDIA_TYPE_AUDIO && codec.codec_id != AV_CODEC_ID_NONE) return track;
  }
  return nullptr;
}

std::vector<MediaTag> MediaReader::tags() const {
  std::vector<MediaTag> tags;
  append_tags(format().metadata, tags);
  if (const AVStream* track = audio_track()) append_tags(track->metadata, tags);
  return tags;
}

double MediaReader::duration_seconds() {
  const AVStream* track = audio_track();
  if (!track) return 0;
  // A length guessed from the bit rate can be minutes out for a file with a variable one.
  const bool stated =
      track->duration > 0 && format().duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
  if (stated) return static_cast<double>(track->duration) * av_q2d(track->time_base);
  return count_packet_seconds(format(), *track);
}

Result<MediaReader> media_open_probe(const fs::path& path) {
  static std::once_flag silenced;
  std::call_once(silenced, [] { av_log_set_level(AV_LOG_QUIET); });

  // Opening a pipe or a device could wait for ever.
  if (path_exists(path) && !is_file(path)) return fail("Not a regular file");
  auto file = File::open_for_reading(path);
  if (!file) return Failure(file.error());

  // The source lives on the heap because the io keeps a pointer to its cursor, which has to stay
  // valid when the reader is moved.
  auto source = std::make_unique<MediaReader::Source>();
  source->cursor.size = static_cast<std::int64_t>(file->size().value_or(0));
  source->cursor.file = std::move(*file);
  // It has to come from the library's allocator, since the library may replace the buffer and the
  // deleter frees whichever one the io holds by then.
  auto* const buffer = static_cast<unsigned char*>(av_malloc(kReadAheadBytes));
  if (!buffer) return libav_failure(AVERROR(ENOMEM));
  source->io = libav_own(avio_alloc_context(buffer, kReadAheadBytes, 0, &source->cursor, read_bytes,
                                            nullptr, seek_bytes));

  // Ownership is given up until the file is open. A failed open would otherwise free the context a
  // second time.
  AVFormatContext* format = libav_own(avformat_alloc_context()).release();
  format->pb = source->io.get();
  format->io_open = refuse_to_open;
  av_opt_set(format, "format_whitelist", kContainers, 0);
  const std::string extension = to_text(path.extension());
  const std::string hint = is_valid_utf8(extension) ? "audio" + extension : "audio";
  // This frees the context when it fails.
  if (const int code = avformat_open_input(&format, hint.c_str(), nullptr, nullptr); code < 0) {
    return libav_failure(code);
  }
  source->format.reset(format);
  if (const int code = avformat_find_stream_info(format, nullptr); code < 0) {
    return libav_failure(code);
  }

  MediaReader reader(std::move(source));
  // Some readers accept anything that has their extension, and then find no audio in it.
  const AVStream* track = reader.audio_track();
  // A file without an audio track still opens, and its duration is then 0. A track without a
  // usable sample rate is refused.
  if (track && track->codecpar->sample_rate <= 0) return libav_failure(AVERROR_INVALIDDATA);
  return reader;
}

}  // namespace solvane
