#pragma once

#include <span>
#include <string_view>

namespace solvane {

/// A file compiled into the program by `solvane_embed` (cmake/modules.cmake).
struct EmbeddedFile {
  std::string_view path;
  std::string_view content;
};

}  // namespace solvane
