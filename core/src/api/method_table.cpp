#include "api/method_table.h"

#include "auth/admin_pin.h"
#include "auth/auth_state.h"

namespace solvane {

void MethodTable::add(std::string name, Method method) {
  methods_.emplace(std::move(name), std::move(method));
}

void MethodTable::add_locked(std::string name, Method method) {
  add(std::move(name), [method = std::move(method)](Call& call) {
    return admin_lock_check(call.app, call.session).and_then([&] { return method(call); });
  });
}

const MethodTable::Method* MethodTable::find(std::string_view name) const {
  const auto found = methods_.find(name);
  return found == methods_.end() ? nullptr : &found->second;
}

Result<> admin_lock_check(const AppState& app, const ComputerSession& session) {
  if (admin_pin_is_set(*app.secret_vault) &&
      !auth_is_unlocked(*app.security_state, session.token, monotonic_now())) {
    return fail("LOCKED: Admin PIN required");
  }
  return {};
}

}  // namespace solvane
