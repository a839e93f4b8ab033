/*
 * The POSIX side of `File` and of the path functions, each a thin layer over a system call whose
 * errno becomes a `Failure`. Files are opened through `open_file`, so the same flags hold for all
 * of them, and `File` then owns the descriptor until it is closed or moved from. Checks that must
 * hold for the very file in use ask the descriptor, not the path, which may meanwhile name
 * something else.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/text.h"
#include "platform/posix/system_call.h"

namespace solvane {
namespace {

int descriptor(const File& file) { return static_cast<int>(file.handle()); }

// `mode` counts only when a file is created, and the umask narrows it: 0666 under umask 022 gives
// 0644. Setting O_CLOEXEC in the call itself leaves no moment in which a program started by
// another thread could inherit the descriptor.
Result<File> open_file(const fs::path& path, int flags, mode_t mode = 0666) {
  // Without O_NONBLOCK, opening a named pipe waits for its other end for ever.
  const int fd =
      uninterrupted([&] { return ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode); });
  if (fd < 0) return system_failure();
  return File(fd);
}

Result<std::size_t> byte_count(ssize_t result) {
  if (result < 0) return system_failure();
  return static_cast<std::size_t>(result);
}

}  // namespace

// The search text needs its explicit length of 1, because a view made from the bare literal would
// end at the NUL and be empty.
fs::path to_path(std::string_view text) {
  // The system would read a path only up to a NUL and so open a different file.
  const std::string whole = replace_all(text, std::string_view("\0", 1), "\uFFFD");
  return std::u8string(whole.begin(), whole.end());
}

std::string to_text(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

Result<File> File::open_for_reading(const fs::path& path) { return open_file(path, O_RDONLY); }

Result<File> File::create(const fs::path& path, FileAccess access) {
  const bool secret = access == FileAccess::owner_only;
  // A new secret file has its narrow mode from the moment it exists, so there is no gap before the
  // mode is set below.
  auto file = open_file(path, O_WRONLY | O_CREAT | O_TRUNC, secret ? 0600 : 0666);
  // A file that already existed keeps its old mode otherwise.
  if (file && secret) ::fchmod(descriptor(*file), 0600);
  return file;
}

Result<File> File::open_for_appending(const fs::path& path) {
  // O_APPEND sends each write to the current end of the file, wherever reading has moved the
  // position.
  return open_file(path, O_RDWR | O_CREAT | O_APPEND);
}

void File::close() {
  // The handle is marked closed first, so a second call or the destructor does nothing. An
  // interrupted close is not repeated: Linux has freed the number by then, and another thread may
  // already have been given it.
  if (is_open()) ::close(static_cast<int>(std::exchange(handle_, kClosed)));
}

Result<std::size_t> File::read(std::span<char> buffer) {
  return byte_count(
      uninterrupted([&] { return ::read(descriptor(*this), buffer.data(), buffer.size()); }));
}

Result<std::size_t> File::read_at(std::uint64_t offset, std::span<char> buffer) {
  return byte_count(uninterrupted([&] {
    // Leaves the file position alone, so it can be mixed with `read`.
    return ::pread(descriptor(*this), buffer.data(), buffer.size(), static_cast<off_t>(offset));
  }));
}

Result<> File::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count =
        uninterrupted([&] { return ::write(descriptor(*this), bytes.data(), bytes.size()); });
    // A write may take only part: of 100000 bytes, 65536 now and 34464 on the next round. Zero
    // sets no errno and would loop for ever, so it is reported as EIO.
    if (count <= 0) return system_failure(count == 0 ? EIO : errno);
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

Result<> File::sync() {
  if (::fsync(descriptor(*this)) != 0) return system_failure();
  return {};
}

Result<std::uint64_t> File::size() const {
  struct stat status {};
  if (::fstat(descriptor(*this), &status) != 0) return system_failure();
  return static_cast<std::uint64_t>(status.st_size);
}

Result<bool> File::is_regular() const {
  struct stat status {};
  if (::fstat(descriptor(*this), &status) != 0) return system_failure();
  return S_ISREG(status.st_mode);
}

Result<> move_over(const fs::path& from, const fs::path& to) {
  // Rename swaps the name in one step, so a reader opening `to` gets the old file or the new one.
  // It fails across file systems.
  if (::rename(from.c_str(), to.c_str()) != 0) return system_failure();
  return {};
}

Result<> make_private_folder(const fs::path& path) {
  // An existing folder is accepted here and judged below. Opening it without following links, then
  // checking the owner and setting the mode through that descriptor, ensures that the folder
  // checked is the one changed.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return system_failure();
  const auto folder = open_file(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!folder) return Failure(folder.error());
  struct stat status {};
  if (::fstat(descriptor(*folder), &status) != 0) return system_failure();
  if (status.st_uid != ::geteuid()) return system_failure(EPERM);
  if (::fchmod(descriptor(*folder), 0700) != 0) return system_failure();
  return {};
}

bool is_own_folder(const fs::path& path) {
  struct stat status {};
  // `lstat` looks at a link itself, so a link to a folder is not taken for one.
  if (::lstat(path.c_str(), &status) != 0) return false;
  return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
}

std::vector<fs::path> files_held_open_in(const fs::path& folder) {
  std::error_code error;
  // The system names what a descriptor holds by its real path.
  const fs::path real_folder = fs::canonical(folder, error);
  if (error) return {};
  std::vector<fs::path> held;
  for (const fs::path& descriptor : list_folder("/proc/self/fd")) {
    const fs::path target = fs::read_symlink(descriptor, error);
    // The list includes the descriptor that did the listing, which is closed by now, so a link
    // that cannot be read is skipped.
    if (error) continue;
    // Compares whole path elements: for "/a/b", "/a/b/c" is inside but "/a/bc" is not. The folder
    // itself has no rest and is left out.
    const auto [inside, rest] =
        std::mismatch(real_folder.begin(), real_folder.end(), target.begin(), target.end());
    if (inside == real_folder.end() && rest != target.end()) held.push_back(target);
  }
  return held;
}

std::optional<FileInfo> file_info(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  // Whole milliseconds, cut rather than rounded: 12 s and 345678901 ns give 12345.
  return FileInfo{
      .size = S_ISREG(status.st_mode) ? static_cast<std::uint64_t>(status.st_size) : 0,
      .modified = UnixMs{status.st_mtim.tv_sec} * 1000 + status.st_mtim.tv_nsec / 1'000'000};
}

}  // namespace solvane
