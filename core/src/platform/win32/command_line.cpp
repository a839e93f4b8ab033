#include "platform/win32/command_line.h"

#include "platform/win32/system_call.h"

namespace solvane {

std::wstring quote_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(argument);
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them; then each is doubled.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  // The closing quote follows the last ones.
  quoted.append(backslashes * 2, L'\\');
  return quoted + L'"';
}

std::wstring windows_command_line(std::wstring_view program,
                                  std::span<const std::string> arguments) {
  // The program's own name is read up to the next quote, without escapes; a path holds none.
  std::wstring line = L"\"" + std::wstring(program) + L"\"";
  for (const std::string& argument : arguments) line += L" " + quote_argument(to_wide(argument));
  return line;
}

}  // namespace solvane
