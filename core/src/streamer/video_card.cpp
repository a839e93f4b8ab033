/*
 * Turns the texts on air into small files for an output's video card. The texts are copied out of
 * the shared overlay, clipped to one line each and written one file at a time, through a temporary
 * neighbour that is renamed over the target.
 */
#include "streamer/video_card.h"

#include <algorithm>

#include "base/text.h"
#include "platform/files.h"
#include "streamer/streamer.h"

namespace solvane {
namespace {

constexpr std::size_t kLineChars = 70;
constexpr std::string_view kNoShow = "ON AIR";

void replace_text_file(const fs::path& target, std::string_view content) {
  fs::path temp = target;
  // The same name with another ending, as "np_5_t.tmp" for "np_5_t.txt", so the three lines of one
  // output never share a temporary file.
  temp.replace_extension(".tmp");
  {
    auto file = File::create(temp);
    if (!file || !file->write(content)) return;
  }
  // The inner block has closed the file before it is moved. If the move fails, the text is written
  // straight into the target.
  if (!move_over(temp, target)) {
    if (auto file = File::create(target)) [[maybe_unused]]
      auto written = file->write(content);
  }
}

}  // namespace

bool overlay_id_usable(std::string_view id) {
  return !id.empty() &&
         std::ranges::all_of(id, [](char c) { return is_ascii_alphanumeric(c) || c == '-'; });
}

void overlay_write_np_files(Streamer& streamer, std::string_view id) {
  if (!overlay_id_usable(id)) return;
  const OverlayTexts texts = streamer.overlay.copy();
  const std::pair<char, std::string> lines[] = {
      {'t', np_text_clip(texts.title)},
      {'a', np_text_clip(texts.artist)},
      {'s', texts.show.empty() ? std::string(kNoShow) : np_text_clip(texts.show)},
  };
  for (const auto& [letter, content] : lines) {
    replace_text_file(streamer.links.temp_dir / fmt::format("np_{}_{}.txt", id, letter), content);
  }
}

std::string np_text_clip(std::string_view text) {
  std::u32string kept;
  for (const char32_t c : to_code_points(text)) {
    // Dropped characters do not count towards the 70, which are code points, not bytes: "50% off"
    // gives "50 off", 6 of them.
    if (c == U'\n' || c == U'\r' || c == U'%' || c == U'\\') continue;
    kept += c;
    if (kept.size() == kLineChars) break;
  }
  // Also true when nothing was kept.
  if (std::ranges::all_of(kept, is_white_space)) return " ";
  return to_utf8(kept);
}

std::string drawtext_clean(std::string_view text) {
  constexpr std::string_view kDropped = "%',:;\\";
  std::string clean;
  // Going byte by byte cannot split a character: the dropped ones are ASCII, and UTF-8 uses no
  // ASCII byte inside a longer character.
  for (const char c : text) {
    if (kDropped.find(c) == std::string_view::npos) clean += c;
  }
  return clean;
}

}  // namespace solvane
