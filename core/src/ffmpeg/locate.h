#pragma once

#include <optional>
#include <string_view>

#include "platform/files.h"

namespace solvane {

/// The FFmpeg program: the configured path when it names a file, else the first "ffmpeg" next to
/// the executable, in its "bin" or "resources" folder, or on the PATH. Nothing when there is none.
std::optional<fs::path> ffmpeg_locate(std::string_view configured);

}  // namespace solvane
