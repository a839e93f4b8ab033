#pragma once

// Which requests each role may make.

#include <span>
#include <string_view>

#include "auth/session.h"
#include "base/json_fwd.h"
#include "base/result.h"

namespace solvane {

/// Something that the studio may allow or forbid its presenters.
struct PresenterPermission {
  std::string_view key;
  bool by_default;
  std::string_view label;
  /// The guarded methods, separated by blanks; one that ends in a colon stands for every name that
  /// begins with it.
  std::string_view methods;
};

std::span<const PresenterPermission> presenter_permissions();

/// `settings` is the settings document, which holds the studio's choices for presenters.
Result<> role_gate_check(const ComputerSession& session, std::string_view method,
                         const Json& settings);

/// The gate's refusal, for a method that is stricter with some of its parameters.
Failure not_allowed_for(const ComputerSession& session);

}  // namespace solvane
