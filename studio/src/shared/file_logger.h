#pragma once

#include <memory>

#include "base/log.h"
#include "platform/files.h"

namespace solvane {

/// The log sink of both programs: appends one line per record to a file, which is never rotated.
/// When the file cannot be opened, the records are dropped.
class FileLogger {
 public:
  explicit FileLogger(const fs::path& file);

  void operator()(LogLevel level, std::string_view message) const;

 private:
  std::shared_ptr<File> file_;
};

}  // namespace solvane
