/*
 * Reads one text value by asking first for its size and then for its data, and converts the result
 * strictly to UTF-8.
 */
#include "platform/win32/registry.h"

#include <vector>

namespace solvane {

std::optional<std::string> registry_text(HKEY root, const wchar_t* key, const wchar_t* name) {
  HKEY opened = nullptr;
  if (::RegOpenKeyExW(root, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0;
  DWORD bytes = 0;
  std::vector<wchar_t> value;
  LSTATUS status = ERROR_MORE_DATA;
  // The value may grow between asking for its size and reading it.
  while (status == ERROR_MORE_DATA) {
    status = ::RegQueryValueExW(opened, name, nullptr, &type, nullptr, &bytes);
    if (status != ERROR_SUCCESS) break;
    // One element beyond the whole ones leaves room for an odd byte count, which the division
    // rounds down: 11 bytes give 5 + 1 elements, so 12 bytes are offered.
    value.assign(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    status = ::RegQueryValueExW(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                                &bytes);
  }
  ::RegCloseKey(opened);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
  // The second query has set bytes to the length it stored, so the spare element stays out.
  std::wstring_view text(value.data(), bytes / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.remove_suffix(1);
  return from_wide_exactly(text);
}

}  // namespace solvane
