/*
 * Builds the in-band title block and decides which requests and codecs get one.
 */
#include "broadcast/icy.h"

#include <fmt/core.h>

#include "base/text.h"

namespace solvane {
namespace {

constexpr std::size_t kMaxTitleChars = 200;
constexpr std::size_t kBlockUnit = 16;

}  // namespace

std::string icy_title_block(std::string_view title) {
  const std::string text = fmt::format(
      "StreamTitle='{}';", first_chars(replace_all(title, "'", "\u2019"), kMaxTitleChars));
  // Rounded up to whole units: an empty title's 15 bytes of text take 1 unit, so the block is 17
  // bytes with its length byte.
  const std::size_t units = (text.size() + kBlockUnit - 1) / kBlockUnit;
  std::string block(1, static_cast<char>(units));
  block += text;
  block.resize(1 + units * kBlockUnit, '\0');
  return block;
}

bool icy_requested(std::string_view header_value) {
  return is_visible_ascii(header_value) && trim(header_value) == "1";
}

bool icy_codec(std::string_view codec) { return codec == "mp3" || codec == "aac"; }

}  // namespace solvane
