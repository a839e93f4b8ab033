/*
 * Finds the FFmpeg program and reads the first line of its version output. The class keeps one
 * answer, with the path and the file's size and time it belongs to, and probes again when either
 * differs.
 */
#include "ffmpeg/locate.h"

#include "base/text.h"
#include "platform/process.h"
#include "platform/system.h"

namespace solvane {

constexpr auto kVersionProbeTimeout = 5s;

std::optional<fs::path> ffmpeg_locate(std::string_view configured) {
  constexpr std::string_view kProgram = "ffmpeg";
  if (!configured.empty() && is_file(to_path(configured))) return to_path(configured);
  const fs::path beside = exe_dir();
  for (const fs::path& folder : {beside, beside / "bin", beside / "resources"}) {
    if (auto found = find_program(folder, kProgram)) return found;
  }
  return find_on_path(kProgram);
}

std::string ffmpeg_version_line(const fs::path& program) {
  const auto run = run_and_capture(
      {.program = program, .arguments = {"-hide_banner", "-version"}, .output = Stdio::pipe},
      kVersionProbeTimeout);
  if (!run) return {};
  const std::string_view output = run->output;
  std::string_view line = output.substr(0, output.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return utf8_lossy(line);
}

namespace {

bool same_file(const std::optional<FileInfo>& a, const std::optional<FileInfo>& b) {
  // Two missing files count as the same, so a program that stays missing is not probed at every
  // call.
  if (!a || !b) return !a && !b;
  return a->size == b->size && a->modified == b->modified;
}

}  // namespace

std::string FfmpegVersions::line_of(const fs::path& program) {
  // Held through the probe, so callers that arrive together start one child.
  const std::scoped_lock probing(probing_);
  // Taken before the probe: a file replaced meanwhile differs at the next call.
  const auto file = file_info(program);
  if (!last_ || last_->program != program || !same_file(last_->file, file)) {
    last_ = Probed{program, file, ffmpeg_version_line(program)};
  }
  return last_->line;
}

}  // namespace solvane
