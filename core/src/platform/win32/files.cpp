#include "platform/files.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/win32/system_call.h"

namespace solvane {
namespace {

HANDLE native(const File& file) { return reinterpret_cast<HANDLE>(file.handle()); }

/// Others may read, write, rename and delete the file while it is open, as on POSIX: a document
/// is replaced by moving its new copy over it.
constexpr DWORD kShareEverything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Result<File> open_file(const fs::path& path, DWORD access, DWORD disposition) {
  // The default security attributes make the handle one that children never inherit.
  const HANDLE handle = ::CreateFileW(path.c_str(), access, kShareEverything, nullptr, disposition,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return system_failure();
  return File(reinterpret_cast<File::Handle>(handle));
}

UnixMs unix_ms(const FILETIME& time) {
  // 100-ns ticks since 1601-01-01.
  constexpr std::int64_t kTicksPerMs = 10'000;
  constexpr std::int64_t kUnixEpochMs = 11'644'473'600'000;
  const auto ticks =
      static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
  return ticks / kTicksPerMs - kUnixEpochMs;
}

Result<std::size_t> read_from(const File& file, std::span<char> buffer, OVERLAPPED* at) {
  DWORD count = 0;
  const auto wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), MAXDWORD));
  if (::ReadFile(native(file), buffer.data(), wanted, &count, at)) return std::size_t{count};
  const DWORD error = ::GetLastError();
  // The writer of a pipe has closed it, or the offset lies past the end: both are the end.
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return std::size_t{0};
  return system_failure(error);
}

/// What the process's access token says of it: `TokenUser` (a TOKEN_USER) or `TokenOwner` (a
/// TOKEN_OWNER, the owner of what it makes).
std::unique_ptr<char[]> token_information(TOKEN_INFORMATION_CLASS kind) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  const OwnedHandle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, kind, nullptr, 0, &size);
  auto information = std::make_unique<char[]>(size);
  if (!::GetTokenInformation(token, kind, information.get(), size, &size)) return nullptr;
  return information;
}

/// Lets this process's user alone reach the file or folder, with nothing taken over from the
/// folder above it: what mode 0600 or 0700 is on POSIX.
Result<> restrict_to_owner(const fs::path& path) {
  const auto user = token_information(TokenUser);
  if (user == nullptr) return system_failure();
  EXPLICIT_ACCESS_W access{};
  access.grfAccessPermissions = GENERIC_ALL;
  access.grfAccessMode = SET_ACCESS;
  access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_USER;
  access.Trustee.ptstrName =
      static_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid);
  PACL list = nullptr;
  if (const DWORD made = ::SetEntriesInAclW(1, &access, nullptr, &list); made != ERROR_SUCCESS) {
    return system_failure(made);
  }
  const DWORD set =
      ::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, list, nullptr);
  ::LocalFree(list);
  if (set != ERROR_SUCCESS) return system_failure(set);
  return {};
}

/// A link or junction could lead anywhere.
bool is_plain_folder(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

/// Whether the file or folder belongs to the user, or to the owner that this process gives what
/// it makes, which for an administrator may be the administrators' group.
Result<bool> is_ours(const fs::path& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD read =
      ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor);
  if (read != ERROR_SUCCESS) return system_failure(read);
  const auto user = token_information(TokenUser);
  const auto maker = token_information(TokenOwner);
  const bool ours =
      (user != nullptr && ::EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid)) ||
      (maker != nullptr && ::EqualSid(owner, reinterpret_cast<TOKEN_OWNER*>(maker.get())->Owner));
  ::LocalFree(descriptor);
  return ours;
}

}  // namespace

fs::path to_path(std::string_view text) {
  std::wstring wide = to_wide(text);
  // The system would read a path only up to a NUL and so open a different file.
  for (wchar_t& c : wide) {
    if (c == L'\0') c = 0xFFFD;
  }
  return wide;
}

std::string to_text(const fs::path& path) { return from_wide(path.native()); }

Result<File> File::open_for_reading(const fs::path& path) {
  return open_file(path, GENERIC_READ, OPEN_EXISTING);
}

Result<File> File::create(const fs::path& path, FileAccess access) {
  auto file = open_file(path, GENERIC_WRITE, CREATE_ALWAYS);
  // A file system without access lists (FAT on a stick) keeps it readable, as POSIX keeps the
  // mode of a file system without modes.
  if (file && access == FileAccess::owner_only) restrict_to_owner(path);
  return file;
}

Result<File> File::open_for_appending(const fs::path& path) {
  // Append-only data access: every write lands at the end, whoever else writes too.
  return open_file(path, GENERIC_READ | FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS);
}

void File::close() {
  if (is_open()) ::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, kClosed)));
}

Result<std::size_t> File::read(std::span<char> buffer) { return read_from(*this, buffer, nullptr); }

Result<std::size_t> File::read_at(std::uint64_t offset, std::span<char> buffer) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return read_from(*this, buffer, &at);
}

Result<> File::write(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD count = 0;
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MAXDWORD));
    if (!::WriteFile(native(*this), bytes.data(), wanted, &count, nullptr)) {
      return system_failure();
    }
    if (count == 0) return system_failure(ERROR_WRITE_FAULT);
    bytes.remove_prefix(count);
  }
  return {};
}

Result<> File::sync() {
  if (!::FlushFileBuffers(native(*this))) return system_failure();
  return {};
}

Result<std::uint64_t> File::size() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(native(*this), &size)) return system_failure();
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<bool> File::is_regular() const {
  // A folder cannot be opened for reading without backup semantics, so a disk file is regular.
  const DWORD type = ::GetFileType(native(*this));
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return system_failure();
  return type == FILE_TYPE_DISK;
}

/// Replaces the target even while someone has it open, as a rename does on POSIX: Windows 10
/// and later on NTFS. Older systems and other file systems refuse, and the move is made the old
/// way.
bool rename_over_open_target(const fs::path& from, const fs::path& to) {
  const OwnedHandle file(::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, kShareEverything,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                       nullptr));
  if (!file.is_valid()) return false;
  const std::wstring target = absolute_path(to).native();
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* const rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), rename->FileName);
  // FileRenameInfoEx, which the headers declare only for a later system than they are told of.
  constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  return ::SetFileInformationByHandle(file.get(), kRenameInfoEx, rename,
                                      static_cast<DWORD>(buffer.size()));
}

Result<> move_over(const fs::path& from, const fs::path& to) {
  if (rename_over_open_target(from, to)) return {};
  // Write-through: the move is on the disk when it returns, as the content was before it.
  if (!::MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return system_failure();
  }
  return {};
}

Result<> make_private_folder(const fs::path& path) {
  if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return system_failure();
  }
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return system_failure();
  if (!is_plain_folder(attributes)) return system_failure(ERROR_ACCESS_DENIED);
  const auto ours = is_ours(path);
  if (!ours) return Failure(ours.error());
  if (!*ours) return system_failure(ERROR_ACCESS_DENIED);
  return restrict_to_owner(path);
}

bool is_own_folder(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !is_plain_folder(attributes)) return false;
  return is_ours(path).value_or(false);
}

std::optional<FileInfo> file_info(const fs::path& path) {
  // Opening follows links; backup semantics let a folder be opened too. Asking for no access
  // needs no right to the content.
  const OwnedHandle file(::CreateFileW(path.c_str(), 0, kShareEverything, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION information{};
  if (!file.is_valid() || !::GetFileInformationByHandle(file.get(), &information)) {
    return std::nullopt;
  }
  const bool folder = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const std::uint64_t size =
      (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
  return FileInfo{.size = folder ? 0 : size, .modified = unix_ms(information.ftLastWriteTime)};
}

// Windows names no process's open files short of walking every handle of the system.
std::vector<fs::path> files_held_open_in(const fs::path& /*folder*/) { return {}; }

}  // namespace solvane
