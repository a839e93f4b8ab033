#pragma once

// Responses that hand a file to the browser.

#include "http/message.h"

namespace solvane::http {

/// The Content-Disposition that offers a response for saving under that name, in any script.
std::string attachment_disposition(std::string_view file_name);

/// A table for a spreadsheet, offered for saving.
Response csv_download(std::string_view file_name, std::string csv);

struct ByteRange {
  std::uint64_t first;
  std::uint64_t last;
  bool operator==(const ByteRange&) const = default;
};

/// The one range that a Range header asks of a file; nothing when it is malformed or lies outside.
/// Without an explicit last byte it is cut to 4 MiB, since a seeking player asks again anyway.
std::optional<ByteRange> usable_range(std::string_view header, std::uint64_t size);

/// An audio file, streamed from disk: the request's range with 206, else all of it with 200.
Response serve_file_ranges(const fs::path& path, const Request& request,
                           std::optional<std::string_view> attachment_name = std::nullopt);

}  // namespace solvane::http
