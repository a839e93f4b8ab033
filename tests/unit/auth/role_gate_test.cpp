/*
 * Checks which methods a connected computer may call, given its role and the studio's settings. A
 * call has to pass the rules for its role; for presenters, some methods also depend on a
 * permission in the settings, with a default when it is missing. The first test covers the roles
 * with null settings, and the second switches the permissions. The two refusals have different
 * texts, so a test can tell which step refused.
 */
#include "auth/role_gate.h"

#include <gmock/gmock.h>

#include "base/json.h"

namespace solvane {
namespace {

constexpr std::string_view kPresenterText =
    "The studio has not allowed presenters to do this (Settings › Presenter permissions)";

// One row of the role table. The refusal serves as a flag: any text that is not empty means
// refused, and the test builds the expected message from the role.
struct GateCase {
  std::string_view role;
  std::string_view method;
  /// Empty when admitted.
  std::string_view refusal;
};

// Returns an empty string for an admitted call and the error text otherwise, so both outcomes can
// be compared as strings.
std::string gate_answer(std::string_view role, std::string_view method, const Json& settings) {
  const ComputerSession session{.role = std::string(role), .name = "desk"};
  const auto admitted = role_gate_check(session, method, settings);
  return admitted ? std::string() : admitted.error();
}

TEST(RoleGate, AdmitsAndRefusesByRoleAndName) {
  const std::string_view no = "role";
  // A prefix is not enough to judge a method: a presenter may call "strip:set" but not
  // "strip:add", and "log" but not "log:exportCsv". Names and roles are matched by exact case, so
  // "APP:BOOT" is refused to a presenter and "Presenter" is treated as an unknown role. Unknown
  // roles such as "guest" still get "app:boot" and "security:status", while studio is admitted
  // even for made-up names.
  const GateCase cases[] = {
      {"studio", "anything:at all", ""},
      {"studio", "APP:BOOT", ""},
      {"presenter", "APP:BOOT", no},
      {"presenter", "app:boot", ""},
      {"presenter", "i18n:anything", ""},
      {"presenter", "guide:week", ""},
      {"presenter", "security:status", ""},
      {"presenter", "security:unlock", ""},
      {"presenter", "security:lock", ""},
      {"presenter", "security:pairCode", ""},
      {"presenter", "security:revoke", no},
      {"dj", "security:setPin", no},
      {"dj", "security:clearPin", no},
      {"producer", "security:devices", no},
      {"scheduler", "security:anything", no},
      {"presenter", "log", ""},
      {"presenter", "", no},
      {"presenter", "rundown:insert", ""},
      {"presenter", "strip:set", ""},
      {"presenter", "strip:add", no},
      {"presenter", "strip:assign", no},
      {"presenter", "strip:remove", no},
      {"presenter", "log:exportCsv", no},
      {"presenter", "library:addFolder", no},
      {"presenter", "library:importPaths", no},
      {"presenter", "library:detachFolder", no},
      {"presenter", "ads:saveClient", no},
      {"presenter", "ads:removeCampaign", no},
      {"presenter", "phone:act", ""},
      {"presenter", "phone:status", ""},
      {"presenter", "phone:save", no},
      {"presenter", "callers:save", ""},
      {"presenter", "callers:log", no},
      {"presenter", "contacts:list", ""},
      {"presenter", "contacts:save", no},
      {"presenter", "producer:ack", ""},
      {"presenter", "producer:message", no},
      {"presenter", "mode:set", no},
      {"presenter", "autodj:set", no},
      {"presenter", "carts:save", no},
      {"presenter", "permissions:get", no},
      {"presenter", "settings:save", no},
      {"presenter", "dj:status", no},
      {"presenter", "playlist:save", ""},
      // These reach into the studio computer's files or stop its recording.
      {"presenter", "playlist:importM3U", no},
      {"scheduler", "playlist:exportM3U", no},
      {"presenter", "app:closeAllow", no},
      {"producer", "app:closeCheck", ""},
      {"producer", "phone:act", ""},
      {"producer", "phone:save", no},
      {"producer", "phone:settings", no},
      {"producer", "producer:message", ""},
      {"producer", "contacts:remove", ""},
      {"producer", "deck:next", no},
      {"producer", "cart:fire", no},
      {"producer", "ads:fireBreak", ""},
      {"producer", "ads:saveBreaks", no},
      {"producer", "library:importPaths", no},
      {"scheduler", "schedule:upsert", ""},
      {"scheduler", "ads:saveClient", ""},
      {"scheduler", "library:addFolder", no},
      {"scheduler", "rundown:insert", no},
      {"scheduler", "rec:start", no},
      {"traffic", "ads:saveCampaign", ""},
      {"traffic", "log:read", ""},
      {"traffic", "log:days", ""},
      {"traffic", "log:recent", no},
      {"traffic", "cue:play", ""},
      {"traffic", "cue:stop", ""},
      {"traffic", "library:list", ""},
      {"traffic", "library:scan", no},
      {"recorder", "rec:saveSettings", ""},
      {"recorder", "studio:snapshot", ""},
      {"recorder", "log:days", ""},
      {"recorder", "log:recent", no},
      {"dj", "dj:takeover", ""},
      {"dj", "library:list", ""},
      {"dj", "studio:snapshot", ""},
      {"dj", "rec:status", no},
      {"guest", "app:boot", ""},
      {"guest", "security:status", ""},
      {"guest", "security:setPin", no},
      {"guest", "log:read", no},
      {"Presenter", "deck:next", no},
  };
  for (const GateCase& gate : cases) {
    const std::string expected =
        gate.refusal.empty() ? "" : fmt::format("Not allowed for a {} computer", gate.role);
    // Null settings leave the presenter permissions at their defaults. A presenter row marked as
    // admitted therefore needs a default of true as well; "deck:stop", which is off by default,
    // would get the other refusal text here and is tested below.
    EXPECT_EQ(gate_answer(gate.role, gate.method, Json()), expected)
        << gate.role << " " << gate.method;
  }
}

TEST(RoleGate, AsksThePresenterPermissionsWithTheirDefaults) {
  const struct {
    std::string_view method;
    bool by_default;
    std::string_view key;
  } guarded[] = {
      {"deck:next", true, "transport"},  {"deck:play", true, "transport"},
      {"playlist:load", true, "replay"}, {"rundown:note", true, "reorder"},
      {"deck:stop", false, "stop"},      {"cart:fire", true, "carts"},
      {"cart:anything", true, "carts"},  {"ads:playSpot", true, "ads"},
      {"talkover:set", true, "mixer"},   {"rec:pause", true, "record"},
      {"phone:act", true, "phones"},
  };
  for (const auto& entry : guarded) {
    const auto answer = [&](const Json& settings) {
      return gate_answer("presenter", entry.method, settings);
    };
    // Builds settings that hold this one permission, so that nothing else can affect the answer.
    const auto with = [&](const Json& value) {
      return Json{{"permissions", {{"presenter", {{entry.key, value}}}}}};
    };
    const std::string refusal(kPresenterText);
    EXPECT_EQ(answer(Json()), entry.by_default ? "" : refusal) << entry.method;
    // The string "yes" is ignored and the default applies. For "deck:stop" that means refused, so
    // text that looks like consent does not switch a permission on.
    EXPECT_EQ(answer(with("yes")), entry.by_default ? "" : refusal) << "only a boolean counts";
    // The opposite of the default must turn the answer round: false refuses "cart:fire", and true
    // admits "deck:stop". This proves that the key is read, which the two checks above cannot.
    EXPECT_EQ(answer(with(!entry.by_default)), entry.by_default ? refusal : "") << entry.method;
    // The permissions bind presenters only.
    EXPECT_EQ(gate_answer("studio", entry.method, with(false)), "");
  }
  // "automation" guards nothing: the gate alone keeps presenters from these.
  const Json automation{{"permissions", {{"presenter", {{"automation", true}}}}}};
  // The refusal names the role and not the permissions, which shows that the role rules decided
  // and that no setting can open this method to presenters.
  EXPECT_EQ(gate_answer("presenter", "mode:set", automation),
            "Not allowed for a presenter computer");
  // Inserting into the rundown is guarded by "replay", while "rundown:note" in the table above is
  // guarded by "reorder". Methods with the same prefix can thus depend on different permissions.
  EXPECT_EQ(gate_answer("presenter", "rundown:insert",
                        Json{{"permissions", {{"presenter", {{"replay", false}}}}}}),
            kPresenterText);
}

}  // namespace
}  // namespace solvane
