/*
 * Holds the fixed index of request names with their admin locks, and builds the table of handlers
 * against it. Adding a handler looks its name up in the index, puts the PIN check in front of it
 * where the index asks for that, and throws on a name that is missing or taken, so a mistake shows
 * when the table is built. The lock check and the PIN entry used by handlers are here too.
 * Separately, a handler can pass JSON text that is already made to the sender of its reply,
 * through a slot of the thread they both run on.
 */
#include "api/method_table.h"

#include <algorithm>
#include <stdexcept>

#include "auth/admin_pin.h"
#include "auth/auth_state.h"
#include "logger/logger.h"

namespace solvane {
namespace {

// `add` puts the PIN check in front of these handlers, so they never start while the studio is
// locked.
constexpr auto kFirst = AdminLock::checked_first;
// `add` registers these as they are: the handler has to call the check itself, at the point where
// it needs it.
constexpr auto kInside = AdminLock::checked_inside;

// Names that guard what the whole station depends on (its outputs, its secrets, who may connect)
// are locked; the gate-only names are kept so that the gate and the screens agree on them.
constexpr MethodInfo kMethodIndex[] = {
    {"app:boot"},
    {"app:closeCheck"},
    {"app:closeAllow", kInside},
    {"studio:snapshot"},
    {"mode:set"},
    {"autodj:set"},
    {"deck:next"},
    {"deck:pause"},
    {"deck:stop"},
    {"deck:play", AdminLock::none, true},
    {"cue:play"},
    {"cue:stop"},
    {"cart:fire"},
    {"cart:preload"},
    {"cart:stopAll"},
    {"cart:stop", AdminLock::none, true},
    {"carts:save"},
    {"rundown:insert"},
    {"rundown:move"},
    {"rundown:remove"},
    {"rundown:requeue"},
    {"rundown:clearPlayed"},
    {"rundown:clearUpcoming"},
    {"rundown:note", AdminLock::none, true},
    {"dj:takeover"},
    {"dj:status"},
    {"strip:add"},
    {"strip:set"},
    {"strip:assign"},
    {"strip:solvane"},
    {"strip:remove"},
    {"mix:set"},
    {"master:set"},
    {"talkover:set"},
    {"devices:list"},
    {"devices:setOutputs"},
    {"presets:save"},
    {"playlist:save"},
    {"playlist:remove"},
    {"playlist:importM3U"},
    {"playlist:exportM3U"},
    {"playlist:load", AdminLock::none, true},
    {"library:list"},
    {"library:addFolder"},
    {"library:detachFolder"},
    {"library:updateFolder"},
    {"library:updateTrack"},
    {"library:updateCategory"},
    {"library:renumber"},
    {"library:findCode"},
    {"library:importPaths"},
    {"library:scan"},
    {"settings:save", kFirst},
    {"settings:saveUser"},
    {"settings:safety", kFirst},
    {"settings:rds", kFirst},
    {"settings:rdsTest"},
    {"profiles:list"},
    {"profiles:save"},
    {"profiles:load"},
    {"profiles:export"},
    {"profiles:import"},
    {"log:read"},
    {"log:days"},
    {"log:recent"},
    {"log:exportCsv", AdminLock::none, true},
    {"backup:create"},
    {"backup:list"},
    {"backup:restore", kFirst},
    {"security:status"},
    {"security:lock"},
    {"security:unlock"},
    {"security:setPin", kFirst},
    {"security:clearPin", kFirst},
    {"security:pairCode", kInside},
    {"security:devices"},
    {"security:revoke", kFirst},
    {"schedule:list"},
    {"schedule:range"},
    {"schedule:upsert"},
    {"schedule:remove"},
    {"schedule:upcoming"},
    {"schedule:coverage"},
    {"guide:week"},
    {"outputs:list"},
    {"outputs:save", kFirst},
    {"outputs:remove", kFirst},
    {"outputs:start"},
    {"outputs:stop"},
    {"outputs:startAll"},
    {"outputs:stopAll"},
    {"outputs:log"},
    {"outputs:status"},
    {"server:save", kFirst},
    {"server:stats"},
    {"remote:save", kFirst},
    {"remote:remove", kFirst},
    {"remote:start"},
    {"remote:stop"},
    {"remote:status"},
    {"permissions:get"},
    {"permissions:save", kFirst},
    {"ads:get"},
    {"ads:day"},
    {"ads:aired"},
    {"ads:planned"},
    {"ads:saveClient"},
    {"ads:saveCampaign"},
    {"ads:saveBreaks"},
    {"ads:removeClient"},
    {"ads:removeCampaign"},
    {"ads:fireBreak"},
    {"ads:playSpot"},
    {"rec:start"},
    {"rec:stop"},
    {"rec:pause"},
    {"rec:status"},
    {"rec:list"},
    {"rec:marker"},
    {"rec:rename"},
    {"rec:sources"},
    {"rec:overview"},
    {"rec:settings"},
    {"rec:saveSettings"},
    {"phone:act"},
    {"phone:save", kFirst},
    {"phone:settings"},
    {"phone:status"},
    {"callers:list"},
    {"callers:save"},
    {"callers:log"},
    {"contacts:list"},
    {"contacts:save"},
    {"contacts:remove"},
    {"producer:message"},
    {"producer:messages"},
    {"producer:ack"},
};

}  // namespace

std::span<const MethodInfo> method_index() { return kMethodIndex; }

// The pointer is into the constant index, so it stays valid for the whole run. Null for a name
// that is not there.
const MethodInfo* find_method_info(std::string_view name) {
  const auto* const found = std::ranges::find(kMethodIndex, name, &MethodInfo::name);
  return found == std::end(kMethodIndex) ? nullptr : found;
}

void MethodTable::add(std::string name, Method method) {
  const MethodInfo* const info = find_method_info(name);
  // A gate-only name is in the index but may have no handler: adding "deck:play" throws, while
  // "deck:pause" is accepted.
  if (info == nullptr || info->gate_only) {
    throw std::logic_error(fmt::format("\"{}\" is not in the method index", name));
  }
  if (info->lock == AdminLock::checked_first) {
    // The check runs at every call, not when the handler is added, so "settings:save" follows the
    // lock as it stands at that moment. When it fails, its error is the reply and the handler does
    // not run.
    method = [method = std::move(method)](Call& call) {
      return admin_lock_check(call.app, call.session).and_then([&] { return method(call); });
    };
  }
  if (!methods_.emplace(std::move(name), std::move(method)).second) {
    // `name` has been moved from by now, so the message takes the name from the index.
    throw std::logic_error(fmt::format("\"{}\" has two handlers", info->name));
  }
}

// For a handler that counts on a lock: it throws if the index gives the name none, as for
// "mode:set", instead of letting the handler run open to all. Either kind of lock will do. A name
// missing from the index goes on to `add`, which throws for it.
void MethodTable::add_locked(std::string name, Method method) {
  const MethodInfo* const info = find_method_info(name);
  if (info != nullptr && info->lock == AdminLock::none) {
    throw std::logic_error(fmt::format("\"{}\" is not locked in the method index", name));
  }
  add(std::move(name), std::move(method));
}

// Null when no handler was added, even if the index has the name. The pointer leads into the
// table, so the table must outlive its use.
const MethodTable::Method* MethodTable::find(std::string_view name) const {
  const auto found = methods_.find(name);
  return found == methods_.end() ? nullptr : &found->second;
}

// Fails only when a PIN is set and this session has not unlocked; without a PIN nothing is locked.
Result<> admin_lock_check(const AppState& app, const ComputerSession& session) {
  // A session that is no longer cached (its computer was removed) counts as locked.
  if (admin_pin_is_set(*app.secret_vault) &&
      !auth_is_unlocked(*app.security_state, session.token, monotonic_now())) {
    return fail("LOCKED: Admin PIN required");
  }
  return {};
}

bool admin_pin_entered(Call& call) {
  const PinAnswer answer =
      admin_pin_verify_for(*call.app.secret_vault, call.session.token, call.text("pin"));
  // A guess that was not checked says nothing, and logging it would let the log grow unchecked.
  if (answer == PinAnswer::wrong) {
    log_event(call.app.app_logger, "security", "Wrong admin PIN entered", LogLevel::warn);
  }
  // False both for a wrong PIN and for a guess that was not checked, so the caller cannot tell
  // them apart by this result.
  return answer == PinAnswer::right;
}

namespace {
/// Marks a binary value as JSON text: none of the studio's results is binary otherwise.
constexpr std::uint8_t kPreparedText = 0x4a;
/// The text of the last prepared reply made on this thread, until it is taken.
thread_local http::SharedBytes prepared;
}  // namespace

// The reply itself is only an empty marked value; the text waits in the thread's slot.
// `prepared_text` must therefore be called on the same thread, and before another prepared reply
// is made there, which would replace the text.
Reply prepared_reply(http::SharedBytes json_text) {
  prepared = std::move(json_text);
  return Json::binary({}, kPreparedText);
}

// Gives the text once: the slot is empty afterwards, so a second call returns null.
http::SharedBytes prepared_text(const Json& result) {
  // Let go whatever the result, so that a text made for a reply that was not sent is not kept.
  http::SharedBytes taken = std::exchange(prepared, nullptr);
  // Null tells the caller that the result is an ordinary value, to be written out as JSON. The
  // type is tested first because `get_binary` throws on a value that is not binary.
  if (!result.is_binary() || result.get_binary().subtype() != kPreparedText) return nullptr;
  return taken;
}

}  // namespace solvane
