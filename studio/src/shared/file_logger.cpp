/*
 * Creates the log's folder, opens the file for appending and writes each record as a line of local
 * time, level and message.
 */
#include "shared/file_logger.h"

#include "base/enum_names.h"
#include "base/local_time.h"

namespace solvane {

FileLogger::FileLogger(const fs::path& file) {
  make_folders(file.parent_path());
  if (auto opened = File::open_for_appending(file)) {
    // Shared, so that copies of the logger write through the same open file.
    file_ = std::make_shared<File>(std::move(*opened));
  }
}

void FileLogger::operator()(LogLevel level, std::string_view message) const {
  constexpr EnumNames<LogLevel, 3> kLevelNames{{"INFO", "WARN", "ERROR"}};
  if (!file_) return;
  file_->write(fmt::format("{} [{}] {}\n", format_local(unix_now(), "%Y-%m-%d %H:%M:%S"),
                           kLevelNames[level], message));
}

}  // namespace solvane
