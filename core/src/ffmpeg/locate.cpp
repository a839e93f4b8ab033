#include "ffmpeg/locate.h"

#include "platform/process.h"
#include "platform/system.h"

namespace solvane {

std::optional<fs::path> ffmpeg_locate(std::string_view configured) {
  constexpr std::string_view kProgram = "ffmpeg";
  if (!configured.empty() && is_file(to_path(configured))) return to_path(configured);
  const fs::path beside = exe_dir();
  for (const fs::path& folder : {beside, beside / "bin", beside / "resources"}) {
    if (auto found = find_program(folder, kProgram)) return found;
  }
  return find_on_path(kProgram);
}

}  // namespace solvane
