/*
 * Reads and writes the recorder's part of the recordings document, and turns free text into names
 * that can be used on disk. Reading fills in defaults for what is missing but does not check
 * stored values again, so the write path is where the bitrate is clamped and the folder text is
 * cut. The two checks at the end refuse a bad name instead of repairing it, while the two
 * functions before them repair or shorten one.
 */
#include "recorder/settings.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "store/store.h"

namespace solvane {
namespace {

constexpr std::uint64_t kLowestBitrate = 48;
constexpr std::uint64_t kHighestBitrate = 320;
constexpr std::uint64_t kDefaultBitrate = 128;
constexpr std::size_t kLongestFolderSetting = 400;
constexpr std::size_t kLongestSafeName = 80;
constexpr std::array<std::string_view, 4> kFormats{"mp3", "aac", "opus", "flac"};
constexpr std::u32string_view kSafePunctuation = U" -_.,()&'";

const Json& stored_settings(const Json& recordings) { return member(recordings, "settings"); }

std::string_view without_end_dots(std::string_view text) {
  while (text.starts_with('.')) text.remove_prefix(1);
  while (text.ends_with('.')) text.remove_suffix(1);
  return text;
}

bool names_something_else(std::string_view name) {
  // The NUL's length is given explicitly, because a view made from the literal alone would stop at
  // the NUL and be empty.
  return contains(name, "/") || contains(name, "\\") || contains(name, std::string_view("\0", 1));
}

}  // namespace

fs::path recordings_folder(const Store& store, const fs::path& data_dir) {
  const std::string chosen =
      text_at(stored_settings(*store_view(store, Doc::recordings)), "folder");
  // The working folder is wherever the studio happened to be started; the data folder is not.
  return absolute_path(data_dir / (chosen.empty() ? fs::path("Recordings") : to_path(chosen)));
}

Json recorder_settings(const Store& store, const fs::path& data_dir) {
  // Copied, not bound by reference: the view is a temporary that ends with this statement.
  const Json settings = stored_settings(*store_view(store, Doc::recordings));
  return {{"folder", to_text(recordings_folder(store, data_dir))},
          {"format", text_at(settings, "format", "mp3")},
          {"bitrate", as_uint(member(settings, "bitrate")).value_or(kDefaultBitrate)},
          {"multitrack", bool_at(settings, "multitrack")},
          {"tracks", member(settings, "tracks")},
          {"autoScheduled", as_bool(member(settings, "autoScheduled")).value_or(true)}};
}

std::string recorder_format_of(const Json& sent) {
  const std::string format = text_at(sent, "format");
  return std::ranges::find(kFormats, format) != kFormats.end() ? format : "mp3";
}

// The format is stored unchecked, so it must already be one that recorder_format_of returns.
void recorder_store_settings(Store& store, std::string_view format, const Json& sent) {
  store_edit(store, Doc::recordings, [&](Json& recordings) {
    Json& settings = recordings["settings"];
    // A member that is missing or of another type becomes an empty object before keys are set in
    // it.
    if (!settings.is_object()) settings = Json::object();
    const auto bitrate = as_uint(member(sent, "bitrate"));
    settings["format"] = format;
    // A sent 500 is stored as 320 and a 20 as 48; without a usable number it becomes 128, not the
    // value stored before.
    settings["bitrate"] =
        bitrate ? std::clamp(*bitrate, kLowestBitrate, kHighestBitrate) : kDefaultBitrate;
    settings["multitrack"] = as_bool(member(sent, "multitrack")).value_or(false);
    settings["autoScheduled"] = as_bool(member(sent, "autoScheduled")).value_or(true);
    if (const Json& tracks = member(sent, "tracks"); tracks.is_array()) settings["tracks"] = tracks;
    if (const auto folder = as_text(member(sent, "folder"))) {
      settings["folder"] = first_chars(*folder, kLongestFolderSetting);
    }
  });
}

std::string recording_safe_name(std::string_view name) {
  std::u32string safe;
  for (const char32_t c : to_code_points(name)) {
    // Replaced one for one, so "News/Talk: 9" becomes "News_Talk_ 9".
    const bool kept = is_alphanumeric(c) || kSafePunctuation.find(c) != std::u32string::npos;
    safe += kept ? c : U'_';
  }
  const std::string text = to_utf8(safe);
  const std::string_view trimmed = without_end_dots(trim(text));
  return trimmed.empty() ? "Recording" : first_chars(trimmed, kLongestSafeName);
}

std::string fit_file_name(std::string_view stem, std::string_view suffix) {
  // The min keeps the unsigned subtraction from wrapping: ".mp3" leaves 251 bytes for the stem,
  // and a suffix of 255 bytes or more leaves none.
  std::string cut = first_bytes(stem, kLongestFileName - std::min(suffix.size(), kLongestFileName));
  // A stem that fitted keeps its end as it was given.
  if (cut.size() < stem.size()) {
    // A name may not end in a dot or a blank on every system the files are copied to.
    while (!cut.empty() && (cut.back() == '.' || cut.back() == ' ')) cut.pop_back();
  }
  return cut + std::string(suffix);
}

bool is_session_folder_name(std::string_view dir) {
  if (names_something_else(dir)) return false;
  // Empty is accepted separately, since all_of holds for no characters and would refuse it.
  return dir.empty() || !std::ranges::all_of(dir, [](char c) { return c == '.' || c == ' '; });
}

bool is_track_file_name(std::string_view file) {
  return !file.empty() && file != "." && file != ".." && !names_something_else(file);
}

}  // namespace solvane
