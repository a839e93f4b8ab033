/*
 * Answers one named request for one session. The first request fills a single table with the
 * handlers that the modules add, and later requests share it. Each request then passes the role
 * gate, the lookup of its name and the limit on the length of its texts, in that order, before its
 * handler runs. An exception that leaves the handler becomes a failure reply here.
 */
#include "api/dispatch.h"

#include "auth/role_gate.h"
#include "store/store.h"

namespace solvane {

// Each is defined by the file of that name in methods/.
void add_ads_methods(MethodTable& methods);
void add_app_methods(MethodTable& methods);
void add_autodj_methods(MethodTable& methods);
void add_backup_methods(MethodTable& methods);
void add_callers_methods(MethodTable& methods);
void add_cart_methods(MethodTable& methods);
void add_carts_methods(MethodTable& methods);
void add_contacts_methods(MethodTable& methods);
void add_cue_methods(MethodTable& methods);
void add_deck_methods(MethodTable& methods);
void add_devices_methods(MethodTable& methods);
void add_dj_methods(MethodTable& methods);
void add_library_methods(MethodTable& methods);
void add_log_methods(MethodTable& methods);
void add_master_methods(MethodTable& methods);
void add_mix_methods(MethodTable& methods);
void add_mode_methods(MethodTable& methods);
void add_outputs_methods(MethodTable& methods);
void add_remote_methods(MethodTable& methods);
void add_permissions_methods(MethodTable& methods);
void add_phone_methods(MethodTable& methods);
void add_playlist_methods(MethodTable& methods);
void add_presets_methods(MethodTable& methods);
void add_producer_methods(MethodTable& methods);
void add_profiles_methods(MethodTable& methods);
void add_rec_methods(MethodTable& methods);
void add_rundown_methods(MethodTable& methods);
void add_schedule_methods(MethodTable& methods);
void add_security_methods(MethodTable& methods);
void add_server_methods(MethodTable& methods);
void add_settings_methods(MethodTable& methods);
void add_strip_methods(MethodTable& methods);
void add_studio_methods(MethodTable& methods);
void add_talkover_methods(MethodTable& methods);

namespace {

// A module needs its declaration above and its call here, or its requests are unknown. The order
// of the calls does not matter: `add` throws on a second handler for a name, so none can replace
// another.
MethodTable all_methods() {
  MethodTable methods;
  add_ads_methods(methods);
  add_app_methods(methods);
  add_autodj_methods(methods);
  add_backup_methods(methods);
  add_callers_methods(methods);
  add_cart_methods(methods);
  add_carts_methods(methods);
  add_contacts_methods(methods);
  add_cue_methods(methods);
  add_deck_methods(methods);
  add_devices_methods(methods);
  add_dj_methods(methods);
  add_library_methods(methods);
  add_log_methods(methods);
  add_master_methods(methods);
  add_mix_methods(methods);
  add_mode_methods(methods);
  add_outputs_methods(methods);
  add_remote_methods(methods);
  add_permissions_methods(methods);
  add_phone_methods(methods);
  add_playlist_methods(methods);
  add_presets_methods(methods);
  add_producer_methods(methods);
  add_profiles_methods(methods);
  add_rec_methods(methods);
  add_rundown_methods(methods);
  add_schedule_methods(methods);
  add_security_methods(methods);
  add_server_methods(methods);
  add_settings_methods(methods);
  add_strip_methods(methods);
  add_studio_methods(methods);
  add_talkover_methods(methods);
  return methods;
}

}  // namespace

// Walks the value depth first and stops at the first text over the limit, which need not be the
// longest. A text of exactly 65536 bytes passes; a note of 70000 bytes nested in an array gives
// 70000.
std::optional<std::size_t> overlong_request_text(const Json& params) {
  if (params.is_string()) {
    const std::size_t length = params.get_ref<const std::string&>().size();
    return length > kLongestRequestText ? std::optional(length) : std::nullopt;
  }
  for (const auto& [key, value] : members(params)) {
    // Keys count as well as values, since a key can be as long as its sender likes.
    if (key.size() > kLongestRequestText) return key.size();
    if (auto length = overlong_request_text(value)) return length;
  }
  for (const Json& element : elements(params)) {
    if (auto length = overlong_request_text(element)) return length;
  }
  return std::nullopt;
}

Reply rpc_dispatch(AppState& app, const ComputerSession& session, std::string_view method,
                   const Json& params) {
  // Built once, by the first request; the language makes requests that arrive meanwhile wait for
  // it. It is const from then on, so threads read it without a lock.
  static const MethodTable methods = all_methods();
  const auto admitted =
      role_gate_check(session, method, *store_view(*app.doc_store, Doc::settings));
  if (!admitted) return Failure(admitted.error());
  const auto* const run = methods.find(method);
  if (run == nullptr) return fail("Unknown request {}", method);
  // Refused before the method runs, so that no module takes a part of it.
  if (const auto length = overlong_request_text(params)) {
    // Whole KiB, rounded down: 70000 bytes are told as 68 KiB, against 64.
    return fail("Too large to store: a text of {} KiB, where {} KiB is the most", *length / 1024,
                kLongestRequestText / 1024);
  }
  Call call{app, session, params};
  const RequestWrites bounded;
  try {
    return (*run)(call);
  } catch (const TooLargeToStore& refused) {
    // The refusal's own words go to the caller as they stand, without the log entry and the prefix
    // that other exceptions get below.
    return Failure(refused.what());
  } catch (const std::exception& error) {
    log_error("{}: {}", method, error.what());
    return fail("The request failed: {}", error.what());
  } catch (...) {
    // What is thrown here is no `std::exception` and has no text to pass on, so the log names only
    // the method.
    log_error("{}: an unknown fault", method);
    return fail("The request failed");
  }
}

}  // namespace solvane
