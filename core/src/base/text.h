#pragma once

// Text is UTF-8 everywhere. A "character" is a code point; a byte that is no valid UTF-8 counts as
// one character and never makes a function fail.

#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace solvane {

bool is_valid_utf8(std::string_view text);
/// Replaces what is not valid UTF-8 by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

/// "&", "<", ">" and both quotes as entities, for text and attribute values of a page.
std::string html_escape(std::string_view text);
std::u32string to_code_points(std::string_view text);
std::string to_utf8(std::u32string_view code_points);

std::size_t char_count(std::string_view text);
std::string first_chars(std::string_view text, std::size_t count);
std::string last_chars(std::string_view text, std::size_t count);
/// The longest start of the text that fits `limit` bytes without splitting a character.
std::string first_bytes(std::string_view text, std::size_t limit);
/// The text without its control characters (U+0000 to U+001F and U+007F to U+009F).
std::string without_controls(std::string_view text);

bool is_white_space(char32_t c);
/// A letter or a number in any script.
bool is_alphanumeric(char32_t c);
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alphanumeric(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
/// Only ASCII from blank to tilde, and tabs: what a protocol header may hold.
bool is_visible_ascii(std::string_view text);

/// Without Unicode white space at either end. The result points into the argument.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool is_ascii(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

constexpr bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

/// Every piece between separators, empty ones included. The pieces point into the argument.
std::vector<std::string_view> split(std::string_view text, char separator);
/// The runs of text between white space.
std::vector<std::string_view> split_words(std::string_view text);
/// What lies before and after the first separator; nothing when there is none.
std::optional<std::pair<std::string_view, std::string_view>> split_once(std::string_view text,
                                                                        std::string_view separator);
std::string join(std::span<const std::string> pieces, std::string_view separator);

/// Decimal digits with an optional sign and nothing else, within the range of the type.
template <std::integral Int>
std::optional<Int> parse_integer(std::string_view text) {
  if (text.starts_with('+') && !text.starts_with("+-")) text.remove_prefix(1);
  Int value{};
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

/// A finite decimal number and nothing else.
std::optional<double> parse_number(std::string_view text);

}  // namespace solvane
