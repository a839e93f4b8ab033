/*
 * Walks UTF-8 through one decoder that moves on by at least one byte, so the loops built on it end
 * for any input. Ill-formed bytes come out of it as U+FFFD and are counted, cut and trimmed like
 * other characters. ICU supplies character properties and full case mapping, while ASCII work and
 * searches go byte by byte. Functions that return views point into the caller's text; those that
 * return strings copy.
 */
#include "base/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>

namespace solvane {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t code_point;
  std::size_t length;
  // Tells an ill-formed sequence from a U+FFFD that really stands in the text.
  bool valid;
};

/// The first character of a text that is not empty.
Decoded decode_first(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // No character is longer than four bytes, and the cap also keeps the size of a huge text within
  // the 32 bits that ICU takes.
  const auto available = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), 4));
  std::int32_t length = 0;
  UChar32 c = 0;
  U8_NEXT(bytes, length, available, c);
  return {c < 0 ? kReplacement : static_cast<char32_t>(c), static_cast<std::size_t>(length),
          c >= 0};
}

/// The byte offset behind the first `count` characters.
std::size_t offset_after(std::string_view text, std::size_t count) {
  std::size_t offset = 0;
  for (; count > 0 && offset < text.size(); --count) {
    offset += decode_first(text.substr(offset)).length;
  }
  return offset;
}

/// The byte length of the leading run of characters that are, or are not, white space.
std::size_t run_length(std::string_view text, bool of_white_space) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    const Decoded next = decode_first(text.substr(offset));
    if (is_white_space(next.code_point) != of_white_space) break;
    offset += next.length;
  }
  return offset;
}

char lower_ascii_letter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

icu::UnicodeString to_icu(std::string_view text) {
  return icu::UnicodeString::fromUTF8({text.data(), static_cast<std::int32_t>(text.size())});
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const Decoded next = decode_first(text);
    if (!next.valid) return false;
    text.remove_prefix(next.length);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  return is_valid_utf8(bytes) ? std::string(bytes) : to_utf8(to_code_points(bytes));
}

std::u32string to_code_points(std::string_view text) {
  std::u32string code_points;
  while (!text.empty()) {
    const Decoded next = decode_first(text);
    code_points += next.code_point;
    text.remove_prefix(next.length);
  }
  return code_points;
}

std::string to_utf8(std::u32string_view code_points) {
  std::string text;
  for (const char32_t c : code_points) {
    char bytes[U8_MAX_LENGTH];
    std::size_t length = 0;
    // The macro checks neither space nor value: U8_MAX_LENGTH bytes hold any code point, and the
    // code points must be valid ones, as those from decode_first are.
    U8_APPEND_UNSAFE(bytes, length, c);
    text.append(bytes, length);
  }
  return text;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (; !text.empty(); ++count) text.remove_prefix(decode_first(text).length);
  return count;
}

std::string first_chars(std::string_view text, std::size_t count) {
  return std::string(text.substr(0, offset_after(text, count)));
}

std::string last_chars(std::string_view text, std::size_t count) {
  const std::size_t total = char_count(text);
  // The minimum keeps the subtraction from wrapping: for "abc" and a count of 5 it skips 3 - 3 = 0
  // characters and returns the whole text.
  return std::string(text.substr(offset_after(text, total - std::min(count, total))));
}

std::string first_bytes(std::string_view text, std::size_t limit) {
  // Past this check text[limit] exists. The loop then backs up while the first byte left out is a
  // trail byte: "a€" takes 1 + 3 bytes, so a limit of 2 falls back to 1 and gives "a".
  if (text.size() <= limit) return std::string(text);
  while (limit > 0 && U8_IS_TRAIL(text[limit])) --limit;
  return std::string(text.substr(0, limit));
}

std::string without_controls(std::string_view text) {
  std::u32string kept = to_code_points(text);
  // Works on code points because U+0080 to U+009F take two bytes in UTF-8, and the same byte
  // values occur inside other characters. Tabs and line breaks go too.
  std::erase_if(kept, [](char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); });
  return to_utf8(kept);
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

bool is_alphanumeric(char32_t c) {
  const auto code_point = static_cast<UChar32>(c);
  // The mask covers all number categories, not just decimal digits, so "½" counts.
  return u_isUAlphabetic(code_point) != 0 || (U_GET_GC_MASK(code_point) & U_GC_N_MASK) != 0;
}

bool is_visible_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string_view trim_start(std::string_view text) { return text.substr(run_length(text, true)); }

std::string_view trim_end(std::string_view text) {
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && U8_IS_TRAIL(text[start])) --start;
    const Decoded last = decode_first(text.substr(start));
    // The length check catches stray trail bytes. For a blank followed by 0x80, start backs up to
    // the blank, whose length 1 does not reach the end at 2, so trimming stops; otherwise the
    // stray byte would be removed in place of the blank.
    if (!is_white_space(last.code_point) || start + last.length != text.size()) break;
    text.remove_suffix(last.length);
  }
  return text;
}

std::string to_lower(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  std::string lower;
  // The root locale makes the result the same on every machine; Turkish rules would turn "I" into
  // a dotless letter. Ill-formed bytes come back as U+FFFD.
  return to_icu(text).toLower(icu::Locale::getRoot()).toUTF8String(lower);
}

std::string to_upper(std::string_view text) {
  std::string upper;
  // The number of characters can change, as "ß" becomes "SS", so offsets into the argument do not
  // carry over.
  return to_icu(text).toUpper(icu::Locale::getRoot()).toUTF8String(upper);
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x80; });
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = lower_ascii_letter(c);
  return lower;
}

std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  return upper;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Given both ends, std::equal also compares the lengths, so a mere prefix is not equal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return lower_ascii_letter(x) == lower_ascii_letter(y); });
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // An empty text is found at offset 0 again and again, and the loop below would never end.
  if (from.empty()) return std::string(text);
  std::string out;
  while (const auto parts = split_once(text, from)) {
    out.append(parts->first).append(to);
    // Goes on behind the match, so inserted text is not searched again: replacing "a" by "aa"
    // ends, and "aaa" with "aa" replaced by "b" gives "ba".
    text = parts->second;
  }
  return out.append(text);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (const auto parts = split_once(text, {&separator, 1})) {
    pieces.push_back(parts->first);
    text = parts->second;
  }
  // The rest is added even when empty, so there is at least one piece: "" gives one and "a-" gives
  // two.
  pieces.push_back(text);
  return pieces;
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  for (text = trim_start(text); !text.empty(); text = trim_start(text)) {
    // The text starts with no white space here, so the word has at least one character and the
    // loop moves on.
    words.push_back(text.substr(0, run_length(text, false)));
    text.remove_prefix(words.back().size());
  }
  return words;
}

std::optional<std::pair<std::string_view, std::string_view>> split_once(
    std::string_view text, std::string_view separator) {
  const std::size_t at = text.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair(text.substr(0, at), text.substr(at + separator.size()));
}

std::string join(std::span<const std::string> pieces, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += separator;
    out += pieces[i];
  }
  return out;
}

std::optional<double> parse_number(std::string_view text) {
  // std::from_chars refuses a leading plus, so one is dropped. "+-5" keeps its plus and is refused
  // instead of being read as -5.
  if (text.starts_with('+') && !text.starts_with("+-")) text.remove_prefix(1);
  double value = 0;
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // std::from_chars stops quietly at the first character it cannot use, as in "12abc", and accepts
  // "inf" and "nan", hence the two further checks.
  if (error != std::errc{} || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Looking at single bytes is enough, as no byte of a longer UTF-8 character equals an ASCII one.
  // Each input byte is read once, so the "&" of an added entity is not escaped again.
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace solvane
