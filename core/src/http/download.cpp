/*
 * Builds responses that offer a CSV table from memory or stream a file from disk, whole or as one
 * byte range. For a file, the size is read from the opened handle, then a usable Range header
 * narrows the body's offset and length. Both kinds name their download through the same
 * Content-Disposition builder.
 */
#include "http/download.h"

#include <algorithm>
#include <array>

#include "base/encoding.h"
#include "base/text.h"

namespace solvane::http {
namespace {

constexpr std::uint64_t kRangeWindowBytes = 4 << 20;

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kAudioTypes{{
    {".mp3", "audio/mpeg"},
    {".m4a", "audio/mp4"},
    {".ogg", "audio/ogg"},
    {".wav", "audio/wav"},
    {".aac", "audio/aac"},
    {".flac", "audio/flac"},
}};

/// Not `media_type_of`: a file from outside must never be served as a page or a script.
std::string audio_type_of(const fs::path& path) {
  const std::string extension = to_text(path.extension());
  for (const auto& [known, type] : kAudioTypes) {
    if (extension == known) return std::string(type);
  }
  return "application/octet-stream";
}

// Both ends are inclusive, hence the minus one: from 200 in 1000 bytes gives 200-999. `first` must
// be below `size`, or the subtraction wraps or the range ends before it starts.
ByteRange window_from(std::uint64_t first, std::uint64_t size) {
  return {first, first + std::min(kRangeWindowBytes, size - first) - 1};
}

}  // namespace

std::string attachment_disposition(std::string_view file_name) {
  // A double quote would end the quoted file name early.
  const std::string name = replace_all(utf8_lossy(file_name), "\"", "'");
  std::string plain;
  for (const char32_t c : to_code_points(name)) {
    plain += c >= ' ' && c <= '~' && c != '\\' ? static_cast<char>(c) : '_';
  }
  std::string value = fmt::format("attachment; filename=\"{}\"", plain);
  // Sent only when the plain name lost something: "Größe.csv" becomes "Gr__e.csv" there, and this
  // form carries the real name.
  if (plain != name) value += "; filename*=UTF-8''" + percent_encode(name);
  return value;
}

Response csv_download(std::string_view file_name, std::string csv) {
  return content_response("text/csv; charset=utf-8", std::move(csv))
      .with("Content-Disposition", attachment_disposition(file_name));
}

std::optional<ByteRange> usable_range(std::string_view header, std::uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return std::nullopt;
  const auto ends = split_once(header.substr(kUnit.size()), "-");
  if (!ends) return std::nullopt;
  const auto from = parse_integer<std::uint64_t>(ends->first);
  const auto to = parse_integer<std::uint64_t>(ends->second);
  // "-500" asks for the last 500 bytes: of 2000, that is 1500-1999. A tail longer than the file
  // starts at 0; an empty file has none.
  if (ends->first.empty()) {
    const std::uint64_t tail = std::min(to.value_or(0), size);
    if (tail == 0) return std::nullopt;
    return window_from(size - tail, size);
  }
  if (!from || *from >= size) return std::nullopt;
  if (ends->second.empty()) return window_from(*from, size);
  if (!to || *to < *from) return std::nullopt;
  // An explicit end is clipped to the file but not to the window.
  return ByteRange{*from, std::min(*to, size - 1)};
}

Response serve_file_ranges(const fs::path& path, const Request& request,
                           std::optional<std::string_view> attachment_name) {
  auto file = File::open_for_reading(path);
  if (!file || !is_file(path)) return empty_response(404);
  const auto size = file->size();
  if (!size) return empty_response(500);

  Response response{.headers = {{"Content-Type", audio_type_of(path)},
                                {"Accept-Ranges", "bytes"},
                                {"Cache-Control", "private, max-age=3600"}}};
  if (attachment_name) {
    response.headers.emplace_back("Content-Disposition", attachment_disposition(*attachment_name));
  }
  FileBody body{std::make_shared<File>(std::move(*file)), 0, *size};
  // An unusable range is no error: the body stays the whole file.
  if (const auto range = usable_range(request.header("Range").value_or(""), *size)) {
    response.status = 206;
    response.headers.emplace_back("Content-Range",
                                  fmt::format("bytes {}-{}/{}", range->first, range->last, *size));
    body.offset = range->first;
    body.length = range->last - range->first + 1;
  }
  response.body = std::move(body);
  return response;
}

}  // namespace solvane::http
