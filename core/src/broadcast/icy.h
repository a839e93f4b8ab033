#pragma once

// In-band titles of MP3 and AAC streams: after every 16000 bytes of audio a block that holds the
// title when it changed, else a single zero byte. Pure functions: any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace solvane {

inline constexpr std::size_t kIcyMetaInterval = 16000;

/// The block that sends `title`: a length byte L, then "StreamTitle='…';" padded with zero bytes
/// to L × 16. Each "'" becomes "’", and the text is cut to 200 characters.
std::string icy_title_block(std::string_view title);

/// Whether an "icy-metadata" request header asks for in-band titles.
bool icy_requested(std::string_view header_value);

/// Whether a mount's codec text may carry them.
bool icy_codec(std::string_view codec);

}  // namespace solvane
