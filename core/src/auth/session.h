#pragma once

#include <optional>
#include <string>

#include "auth/role.h"

namespace solvane {

/// Who is calling: a paired computer, or one of the studio's own windows.
struct ComputerSession {
  /// As stored. A text that names no `Role` has next to no rights.
  std::string role;
  std::string name;
  /// Nothing for the studio's own windows.
  std::optional<std::string> device_id;
  /// The value of the session cookie.
  std::string token;

  bool is(Role other) const { return role == kRoleNames[other]; }
};

}  // namespace solvane
