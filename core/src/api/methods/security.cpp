/*
 * Answers the calls that lock and unlock the admin part and that pair or revoke other computers.
 * An unlock belongs to one session token and lives in the shared security state as a deadline,
 * while the PIN is kept in the vault. Entering or setting the PIN writes that deadline, and
 * pairing checks the lock before it issues a code.
 */
#include "api/method_table.h"
#include "auth/admin_pin.h"
#include "auth/auth_state.h"
#include "auth/pairing.h"

namespace solvane {
namespace {

constexpr auto kUnlockDuration = 15min;

// Sets the deadline anew each time, so a PIN entered again at minute 10 holds until minute 25. The
// monotonic clock keeps a change of the wall clock from moving it.
void unlock(Call& call) {
  auth_set_unlock(*call.app.security_state, call.session.token, monotonic_now() + kUnlockDuration);
}

// The role is checked first, so another computer gets that refusal whatever the state of its admin
// lock.
Reply new_pairing_code(Call& call) {
  if (!call.session.is(Role::studio)) return fail("Only the studio computer can add computers");
  if (const auto open = admin_lock_check(call.app, call.session); !open) return to_reply(open);
  const IssuedCode issued = auth_new_pair_code(*call.app.security_state, call.text("role"),
                                               call.text("label"), monotonic_now());
  return Json{{"code", issued.code},
              {"role", issued.role},
              {"expiresIn", kPairingCodeLifetime.count()},
              {"addresses", lan_addresses()},
              {"port", call.app.studio_port}};
}

}  // namespace

void add_security_methods(MethodTable& methods) {
  methods.add("security:status", [](Call& call) -> Reply {
    return Json{{"hasPin", admin_pin_is_set(*call.app.secret_vault)},
                {"admin", admin_lock_check(call.app, call.session).has_value()},
                {"role", call.session.role}};
  });

  methods.add("security:lock", [](Call& call) -> Reply {
    auth_set_unlock(*call.app.security_state, call.session.token, std::nullopt);
    return true;
  });

  methods.add("security:unlock", [](Call& call) -> Reply {
    const bool ok = admin_pin_entered(call);
    // An unlock granted while no PIN is set would hold against the PIN that is set next.
    if (ok && admin_pin_is_set(*call.app.secret_vault)) unlock(call);
    return Json{{"ok", ok}};
  });

  methods.add_locked("security:setPin", [](Call& call) -> Reply {
    const auto set = admin_pin_set(*call.app.secret_vault, call.text("pin"));
    if (set) {
      // Whoever sets the PIN goes on without having to enter it.
      unlock(call);
      log_event(call.app.app_logger, "security", "Admin PIN set");
    }
    return to_reply(set);
  });

  methods.add_locked("security:clearPin",
                     [](Call& call) { return to_reply(admin_pin_clear(*call.app.secret_vault)); });

  methods.add("security:pairCode", new_pairing_code);

  methods.add("security:devices",
              [](Call& call) -> Reply { return auth_list_devices(*call.app.security_state); });

  methods.add_locked("security:revoke", [](Call& call) -> Reply {
    auth_revoke_device(*call.app.security_state, call.text("id"));
    // Saved after the revocation, so that the stored list is written from the changed state.
    save_paired_computers(*call.app.doc_store, *call.app.security_state);
    return true;
  });
}

}  // namespace solvane
