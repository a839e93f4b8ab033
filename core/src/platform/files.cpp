/*
 * The file operations that need no direct system calls, built on `File`, `move_over` and
 * std::filesystem's error_code overloads, so that failures come back as results. Replacing a file
 * goes through a neighbouring ".tmp" that is written, synced and then moved over the target, in
 * that order. Reading a file named by someone else is checked by path, again on the opened handle,
 * and once more by counting the bytes.
 */
#include "platform/files.h"

#include <array>
#include <limits>

namespace solvane {
namespace {

Result<> outcome(const std::error_code& error) {
  if (error) return Failure(error.message());
  return {};
}

constexpr std::string_view kNotAFile = "Not a file (a folder, a device or a pipe)";

// Never rounds the limit: 5242880 gives "5 MiB", but 1048577 gives "1048577 bytes".
std::string byte_size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  return fmt::format("{} bytes", bytes);
}

Failure too_large(std::uint64_t most_bytes) {
  return fail("The file is larger than {}", byte_size_text(most_bytes));
}

/// Stops once it has more than `most_bytes`, or at the end.
Result<std::string> read_until_more_than(File& file, std::uint64_t most_bytes) {
  std::string content;
  std::array<char, 65536> buffer;
  // "At most" rather than "less than" lets a file of exactly the limit go on to its end, while a
  // longer one is caught by its surplus. The result can exceed the limit by up to one buffer, so
  // callers compare the size themselves.
  while (content.size() <= most_bytes) {
    const auto count = file.read(buffer);
    if (!count) return Failure(count.error());
    if (*count == 0) break;
    content.append(buffer.data(), *count);
  }
  return content;
}

// Follows links. The error can be dropped because a status of `not_found` or `none` makes the
// exists, file and folder tests all answer false.
fs::file_status status_of(const fs::path& path) {
  std::error_code ignored;
  return fs::status(path, ignored);
}

}  // namespace

Result<std::string> File::read_to_end() {
  return read_until_more_than(*this, std::numeric_limits<std::uint64_t>::max());
}

Result<std::string> read_file(const fs::path& path) {
  auto file = File::open_for_reading(path);
  if (!file) return Failure(file.error());
  return file->read_to_end();
}

Result<std::string> read_regular_file(const fs::path& path, std::uint64_t most_bytes) {
  // Judged before opening too: opening a device can already set it going.
  if (auto fits = check_regular_file(path, most_bytes); !fits) return Failure(fits.error());
  auto file = File::open_for_reading(path);
  if (!file) return Failure(file.error());
  // And again on what was opened, which may have been put in its place meanwhile.
  const auto regular = file->is_regular();
  if (!regular) return Failure(regular.error());
  if (!*regular) return Failure(std::string(kNotAFile));
  // A size that cannot be told counts as 0 here; the capped read below still enforces the limit.
  if (file->size().value_or(0) > most_bytes) return too_large(most_bytes);
  // Read on to one byte more than allowed, which tells a file that grew meanwhile.
  auto content = read_until_more_than(*file, most_bytes);
  if (content && content->size() > most_bytes) return too_large(most_bytes);
  return content;
}

Result<> check_regular_file(const fs::path& path, std::uint64_t most_bytes) {
  const fs::file_status status = status_of(path);
  // For `read_regular_file`, a missing file then fails at opening, with the system's own error
  // text.
  if (!fs::exists(status)) return {};
  if (!fs::is_regular_file(status)) return Failure(std::string(kNotAFile));
  std::error_code error;
  const std::uint64_t size = fs::file_size(path, error);
  if (!error && size > most_bytes) return too_large(most_bytes);
  return {};
}

Result<> write_file(const fs::path& path, std::string_view bytes, FileAccess access) {
  auto file = File::create(path, access);
  if (!file) return Failure(file.error());
  if (auto written = file->write(bytes); !written) return written;
  // `replace_file` relies on this sync: moved before its content is on the disk, the new file
  // could be found empty after a power cut.
  return file->sync();
}

Result<> replace_file(const fs::path& path, std::string_view bytes, FileAccess access) {
  // Appends to the name itself, so "a/b.json" becomes "a/b.json.tmp". Staying in the same folder
  // keeps both on one file system, which a plain rename requires.
  const fs::path temporary = fs::path(path) += ".tmp";
  if (auto written = write_file(temporary, bytes, access); !written) return written;
  return move_over(temporary, path);
}

Result<> copy_over(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  return outcome(error);
}

Result<> copy_replacing(const fs::path& from, const fs::path& to) {
  const fs::path temporary = fs::path(to) += ".tmp";
  if (auto copied = copy_over(from, temporary); !copied) return copied;
  // Copying leaves no handle to sync, so the copy is opened again. Appending keeps its content,
  // where `File::create` would empty it.
  auto copy = File::open_for_appending(temporary);
  Result<> synced = copy ? copy->sync() : Failure(copy.error());
  // Closes the copy before the move, since Windows can refuse to move a file that is still open.
  copy = File();
  if (synced) synced = move_over(temporary, to);
  if (!synced) remove_path(temporary);
  return synced;
}

Result<> make_folders(const fs::path& path) {
  std::error_code error;
  fs::create_directories(path, error);
  return outcome(error);
}

Result<bool> make_new_folder(const fs::path& path) {
  std::error_code error;
  // An existing folder gives false without an error. A missing parent gives an error and no such
  // path, which is reported as a failure below.
  const bool made = fs::create_directory(path, error);
  // A file of that name takes it as well as a folder does.
  if (error && !path_exists(path)) return Failure(error.message());
  return made && !error;
}

void remove_path(const fs::path& path) {
  std::error_code ignored;
  // Nothing there is not an error, and a link is removed itself, not what it points to.
  fs::remove_all(path, ignored);
}

bool path_exists(const fs::path& path) { return fs::exists(status_of(path)); }
bool is_file(const fs::path& path) { return fs::is_regular_file(status_of(path)); }
bool is_folder(const fs::path& path) { return fs::is_directory(status_of(path)); }

fs::path absolute_path(const fs::path& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  return error ? path : absolute;
}

std::vector<fs::path> list_folder(const fs::path& path) {
  std::vector<fs::path> entries;
  std::error_code error;
  // The increment that takes an error is used because `++` would throw. A failure part-way ends
  // the loop and keeps the entries found so far.
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  return entries;
}

}  // namespace solvane
