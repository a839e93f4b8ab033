#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace solvane {

/// The FFmpeg program: the configured path when it names a file, else the first "ffmpeg" next to
/// the executable, in its "bin" or "resources" folder, or on the PATH. Nothing when there is none.
std::optional<fs::path> ffmpeg_locate(std::string_view configured);

/// The first line that the program prints for "-version"; empty when it cannot be started or
/// prints nothing. A program that hangs is killed after 5 s. Waits, so take no lock around it.
std::string ffmpeg_version_line(const fs::path& program);

/// `ffmpeg_version_line` of the program last asked about, started again only when another program
/// is asked about or its file changes: screens that connect by the hundred start it once. Any
/// thread; a caller may wait for another's probe.
class FfmpegVersions {
 public:
  std::string line_of(const fs::path& program);

 private:
  struct Probed {
    fs::path program;
    std::optional<FileInfo> file;
    std::string line;
  };
  std::mutex probing_;
  std::optional<Probed> last_;
};

}  // namespace solvane
