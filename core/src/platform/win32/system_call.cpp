/*
 * Converts text between UTF-8 and UTF-16 and turns error codes of the system into failures with
 * readable text. Each conversion calls the system twice, once to measure and once to fill a string
 * of that size.
 */
#include "platform/win32/system_call.h"

namespace solvane {
namespace {

std::optional<std::string> narrow(std::wstring_view text, DWORD flags) {
  // The system's conversion rejects a length of 0, so without this an empty text would look like
  // an invalid one.
  if (text.empty()) return std::string();
  const int length = static_cast<int>(text.size());
  const int size =
      ::WideCharToMultiByte(CP_UTF8, flags, text.data(), length, nullptr, 0, nullptr, nullptr);
  // With WC_ERR_INVALID_CHARS a lone surrogate makes the measuring call return 0.
  if (size <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, flags, text.data(), length, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

std::wstring to_wide(std::string_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(std::max(size, 0)), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), size);
  return out;
}

std::string from_wide(std::wstring_view text) { return narrow(text, 0).value_or(""); }

std::optional<std::string> from_wide_exactly(std::wstring_view text) {
  return narrow(text, WC_ERR_INVALID_CHARS);
}

Failure system_failure(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // When no message is found the length is 0, so the text stays empty and the code itself is
  // reported below.
  std::wstring text(buffer != nullptr ? buffer : L"", length);
  ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) return Failure(fmt::format("system error {}", code));
  return Failure(from_wide(text));
}

}  // namespace solvane
