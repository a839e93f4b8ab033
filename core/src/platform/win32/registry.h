#pragma once

#include <optional>
#include <string>

#include "platform/win32/system_call.h"

namespace solvane {

/// A text value of the registry (plain or with variables, which are left unexpanded), without
/// the NULs that end it. Nothing when the key or the value cannot be read, the value holds no
/// text, or its text is not valid UTF-16.
std::optional<std::string> registry_text(HKEY root, const wchar_t* key, const wchar_t* name);

}  // namespace solvane
