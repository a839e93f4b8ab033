#pragma once

// Files, with failures as the operating system's error text. Nothing here throws.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

namespace solvane {

namespace fs = std::filesystem;

/// Between paths and the UTF-8 text of documents and command lines. On POSIX the bytes are kept
/// as they are, so a name that is not valid UTF-8 survives the round trip; on Windows paths are
/// UTF-16, and what does not convert becomes U+FFFD.
fs::path to_path(std::string_view text);
std::string to_text(const fs::path& path);

enum class FileAccess { everyone, owner_only };

/// An open file or one end of a pipe; closed on destruction, never inherited by children.
class File {
 public:
  using Handle = std::intptr_t;

  static Result<File> open_for_reading(const fs::path& path);
  /// Creates the file or empties it.
  static Result<File> create(const fs::path& path, FileAccess access = FileAccess::everyone);
  /// Creates the file when it is missing. It can be read as well.
  static Result<File> open_for_appending(const fs::path& path);

  File() = default;
  explicit File(Handle handle) : handle_(handle) {}
  File(File&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)) {}
  File& operator=(File other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~File() { close(); }

  bool is_open() const { return handle_ != kClosed; }
  Handle handle() const { return handle_; }
  void close();

  /// Waits for at least one byte; 0 means the end.
  Result<std::size_t> read(std::span<char> buffer);
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buffer);
  Result<std::string> read_to_end();
  /// Waits until every byte is written.
  Result<> write(std::string_view bytes);
  /// Returns when the content is on the disk.
  Result<> sync();
  Result<std::uint64_t> size() const;
  /// False for a folder, a device or a pipe.
  Result<bool> is_regular() const;

 private:
  static constexpr Handle kClosed = -1;
  Handle handle_ = kClosed;
};

Result<std::string> read_file(const fs::path& path);
/// For a file that someone else names: a pipe, a device or a folder could keep the reader waiting
/// or feed it without end, so only a regular file of at most `most_bytes` is read, and anything
/// else is refused at once.
Result<std::string> read_regular_file(const fs::path& path, std::uint64_t most_bytes);
/// Refuses what `read_regular_file` would, judged without opening anything: for a file that
/// someone else names and that is about to be copied or written over. Nothing there passes.
Result<> check_regular_file(const fs::path& path, std::uint64_t most_bytes);
/// Writes in place and forces the content to the disk.
Result<> write_file(const fs::path& path, std::string_view bytes,
                    FileAccess access = FileAccess::everyone);
/// Writes "<path>.tmp" and moves it over the file, which so holds either its old or its new
/// content whenever the power fails.
Result<> replace_file(const fs::path& path, std::string_view bytes,
                      FileAccess access = FileAccess::everyone);

// These replace an existing target.
/// Writes into the target where it stands, so a crash part-way leaves it half written.
Result<> copy_over(const fs::path& from, const fs::path& to);
Result<> move_over(const fs::path& from, const fs::path& to);
/// Copies to "<to>.tmp", forces that to the disk and moves it over the target, which so holds
/// either its old or its new content whenever the process or the power fails.
Result<> copy_replacing(const fs::path& from, const fs::path& to);

/// With every missing parent.
Result<> make_folders(const fs::path& path);
/// Makes one folder, whose parent must exist; false, and nothing made, when the name is taken.
/// Two threads or programs can never both be given the same new folder.
Result<bool> make_new_folder(const fs::path& path);
/// Makes a folder in a shared place that only this user can enter. Refuses a link, and a folder
/// that belongs to someone else.
Result<> make_private_folder(const fs::path& path);
/// A file, or a folder with all that it holds.
void remove_path(const fs::path& path);

bool path_exists(const fs::path& path);
bool is_file(const fs::path& path);
bool is_folder(const fs::path& path);
/// A folder itself, not a link to one, that belongs to this user.
bool is_own_folder(const fs::path& path);
/// Taken relative to the working folder.
fs::path absolute_path(const fs::path& path);

struct FileInfo {
  std::uint64_t size;
  UnixMs modified;
};
/// Follows links. The size of anything but a regular file is 0.
std::optional<FileInfo> file_info(const fs::path& path);

/// The entries directly inside a folder, in no order; none when it cannot be read.
std::vector<fs::path> list_folder(const fs::path& path);

/// The files inside `folder`, at any depth, that this process holds open, with links resolved.
/// None where the system does not tell: on Windows, and on a POSIX system without /proc.
std::vector<fs::path> files_held_open_in(const fs::path& folder);

}  // namespace solvane
