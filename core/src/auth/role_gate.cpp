/*
 * Decides whether a session may call a method, named as "namespace:name". Studio sessions pass at
 * once; for the others the fixed lists are read in order: studio-only methods, methods open to
 * all, then the rights of the session's role. A presenter must also pass the studio's stored
 * permissions, which can only narrow what the lists admit. A method that no list names is refused,
 * and a role text without a row in the table gets the open methods alone.
 */
#include "auth/role_gate.h"

#include <algorithm>

#include "base/json.h"
#include "base/text.h"

namespace solvane {
namespace {

// Every list names methods, or whole namespaces, separated by blanks.

/// Every page may meet a locked request, so every page may unlock. Setting the PIN and choosing
/// who may connect are for the studio alone; "security:pairCode" refuses the others with its own
/// answer.
constexpr std::string_view kOpenToAll =
    "app i18n guide security:status security:unlock security:lock security:pairCode";

/// These reach into the studio computer's files or stop its recording.
constexpr std::string_view kStudioOnly =
    "app:closeAllow log:exportCsv library:addFolder library:importPaths library:detachFolder "
    "playlist:importM3U playlist:exportM3U";

// One role's row. `refused` takes single methods back out of a namespace that `admitted` opens as
// a whole: a producer's "phone" admits "phone:act", but "phone:save" stays refused.
struct RoleRights {
  Role role;
  std::string_view admitted;
  std::string_view refused;
};

constexpr RoleRights kRights[] = {
    {Role::presenter,
     "log library playlist schedule deck rundown cart strip mix talkover cue ads rec studio "
     "phone:act phone:status callers:list callers:save contacts:list producer:ack "
     "producer:messages",
     "strip:add strip:assign strip:remove ads:saveClient ads:saveCampaign ads:saveBreaks "
     "ads:removeClient ads:removeCampaign"},
    {Role::producer,
     "log library playlist schedule rundown cue ads rec studio phone callers contacts producer",
     "phone:save phone:settings ads:saveClient ads:saveCampaign ads:saveBreaks ads:removeClient "
     "ads:removeCampaign"},
    {Role::scheduler, "log library playlist schedule ads"},
    {Role::traffic, "ads log:read log:days cue:play cue:stop library:list"},
    {Role::recorder, "rec studio:snapshot log:read log:days"},
    {Role::dj, "dj library:list studio:snapshot"},
};

// A further condition on methods that the presenter's row already admits; adding a method here
// does not admit it. An entry with no methods, such as "automation", refuses nothing in this gate.
constexpr PresenterPermission kPresenterPermissions[] = {
    {"transport", true, "Start the next item and pause", "deck:next deck:pause deck:play"},
    {"replay", true, "Add songs and replay a song", "rundown:insert rundown:requeue playlist:load"},
    {"reorder", true, "Reorder and remove rundown items",
     "rundown:move rundown:remove rundown:note rundown:clearPlayed rundown:clearUpcoming"},
    {"stop", false, "Stop playback (station goes silent)", "deck:stop"},
    {"carts", true, "Fire jingles and carts", "cart:"},
    {"ads", true, "Play commercial breaks", "ads:fireBreak ads:playSpot"},
    {"mixer", true, "Move faders and change talk-over mode", "mix:set strip:set talkover:set"},
    {"automation", false, "Switch Auto-DJ and automation mode", ""},
    {"record", true, "Start and stop show recordings", "rec:start rec:stop rec:pause"},
    {"phones", true, "Answer, hold, put on air and hang up phone lines, and dial out", "phone:act"},
};

// Compares whole words, so "log" covers "log:read" but not "logger:read", and "security:status"
// covers that one method. A method without a colon is its own namespace.
bool lists(std::string_view list, std::string_view method) {
  const std::string_view name_space = method.substr(0, method.find(':'));
  return std::ranges::any_of(split_words(list), [&](std::string_view entry) {
    return entry == method || entry == name_space;
  });
}

// The studio-only list must come first: "app" is open to all and several roles hold "library", so
// "app:closeAllow" and "library:addFolder" would otherwise be admitted.
bool is_admitted(const ComputerSession& session, std::string_view method) {
  if (lists(kStudioOnly, method)) return false;
  if (lists(kOpenToAll, method)) return true;
  return std::ranges::any_of(kRights, [&](const RoleRights& rights) {
    return session.is(rights.role) && lists(rights.admitted, method) &&
           !lists(rights.refused, method);
  });
}

// Unlike in `lists`, a namespace needs its colon here: "cart:" guards every cart method, while a
// bare "cart" would guard only a method of exactly that name.
bool guards(const PresenterPermission& permission, std::string_view method) {
  return std::ranges::any_of(split_words(permission.methods), [&](std::string_view entry) {
    return entry.ends_with(':') ? method.starts_with(entry) : entry == method;
  });
}

// Every entry that guards the method must allow it, and a method that none guards passes. Where
// the studio has stored no choice the default decides: "deck:next" passes and "deck:stop" is
// refused.
bool presenters_may(std::string_view method, const Json& settings) {
  const Json& choices = member(member(settings, "permissions"), "presenter");
  return std::ranges::all_of(kPresenterPermissions, [&](const PresenterPermission& permission) {
    return !guards(permission, method) || bool_at(choices, permission.key, permission.by_default);
  });
}

}  // namespace

std::span<const PresenterPermission> presenter_permissions() { return kPresenterPermissions; }

Result<> role_gate_check(const ComputerSession& session, std::string_view method,
                         const Json& settings) {
  // Has to precede the lists: the studio has no row in `kRights`, and `is_admitted` refuses the
  // studio-only methods without looking at the role.
  if (session.is(Role::studio)) return {};
  if (!is_admitted(session, method)) return not_allowed_for(session);
  if (session.is(Role::presenter) && !presenters_may(method, settings)) {
    return fail(
        "The studio has not allowed presenters to do this (Settings › Presenter permissions)");
  }
  return {};
}

Failure not_allowed_for(const ComputerSession& session) {
  return fail("Not allowed for a {} computer", session.role);
}

}  // namespace solvane
