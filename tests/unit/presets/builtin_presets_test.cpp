/*
 * Compares the built-in voice and master presets with fixture tables, then tests how a master
 * preset is chosen, patched and restored. Presets are JSON that the record readers complete, so
 * expected values are built either by reading a preset through master_preset or by merging the
 * filled-in keys into its JSON. Selection takes a name, a patch and a finder for the user's
 * presets. Restoring starts from stored settings instead and prefers the stored values to the
 * named preset.
 */
#include "presets/builtin_presets.h"

#include <gmock/gmock.h>

#include "base/json.h"
#include "platform/files.h"
#include "presets/master_selection.h"

namespace solvane {
namespace {

// The preset tables written out by hand, value by value, in the form the studio sends them.
Json fixture(std::string_view name) {
  // The path is relative, so the tests have to run from the folder that holds tests/. A missing
  // file is recorded with ADD_FAILURE, since a function that returns a value cannot use ASSERT,
  // and the empty object then fails the comparison of names too.
  const auto text = read_file(fs::path("tests/unit/presets/fixtures") / name);
  if (!text) ADD_FAILURE() << text.error();
  return json_literal(text.value_or("{}"));
}

std::vector<std::string> names_of(const Json& map) {
  std::vector<std::string> names;
  for (const auto& [name, preset] : members(map)) names.push_back(name);
  return names;
}

/// Through the text, as documents and the wire carry it.
Json written_and_parsed(const Json& written) { return json_literal(json_dump(written)); }

// The name must be a built-in one that reads without error, because both results are unwrapped
// here.
MasterCfg master_preset(std::string_view name) {
  return master_cfg_from_json(*preset_in(master_presets_builtin(), name)).value();
}

// Comparing the text catches a number written as an integer where a float belongs, and back.
TEST(BuiltinPresets, EveryValueIsAsTabled) {
  const struct {
    const Json& builtin;
    std::string_view fixture_file;
    std::size_t count;
  } tables[] = {
      {voice_presets_builtin(), "voice_presets.json", 15},
      {master_presets_builtin(), "master_presets.json", 10},
  };
  for (const auto& [builtin, fixture_file, count] : tables) {
    const Json expected = fixture(fixture_file);
    ASSERT_EQ(names_of(builtin), names_of(expected));
    // The fixed count notices an entry dropped from the table and its fixture alike.
    EXPECT_EQ(members(builtin).size(), count);
    for (const auto& [name, preset] : members(expected)) {
      EXPECT_EQ(json_dump(member(builtin, name)), json_dump(preset)) << name;
    }
  }
}

TEST(BuiltinPresets, VoicePresetsReadWithUnshapedShelves) {
  EXPECT_EQ(names_of(voice_presets_builtin()).front(), "Broadcast Female");
  EXPECT_EQ(names_of(voice_presets_builtin()).back(), "Telephone Effect");
  for (const auto& [name, preset] : members(voice_presets_builtin())) {
    const auto proc = voice_proc_from_json(preset);
    ASSERT_TRUE(proc) << name << ": " << proc.error();
    // An eq band that is present starts from zeros, so a shelf without q reads as 0 and not as the
    // 0.7 of a default VoiceProc.
    EXPECT_EQ(proc->eq.low.q, 0) << name;
    EXPECT_EQ(proc->eq.high.q, 0) << name;
    EXPECT_EQ(proc->comp.on, name != "Flat (bypass)") << name;
    EXPECT_EQ(voice_proc_from_json(written_and_parsed(voice_proc_to_json(*proc))), proc) << name;
  }
}

TEST(BuiltinPresets, MasterPresetsReadWithTheFmStageOnlyWhereTabled) {
  for (const auto& [name, preset] : members(master_presets_builtin())) {
    const auto master = master_cfg_from_json(preset);
    ASSERT_TRUE(master) << name << ": " << master.error();
    EXPECT_EQ(master->eq.bass.q, 0) << name;
    EXPECT_EQ(master->eq.air.q, 0) << name;
    if (!name.starts_with("FM Transmitter")) {
      EXPECT_EQ(master->fm, FmP{}) << name;
    }
    EXPECT_EQ(master_cfg_from_json(written_and_parsed(master_cfg_to_json(*master))), master)
        << name;
  }
  MasterCfg fm75 = master_preset("Kestrava FM Heavy");
  // Apart from this ceiling and the FM stage, the two presets have to agree, since whole records
  // are compared.
  fm75.limiter.ceiling = -1.5F;
  fm75.fm = {true, 75, true};
  EXPECT_EQ(master_preset("FM Transmitter (75 \u00b5s)"), fm75);
  // The micro sign takes two bytes in UTF-8, so the look-alike spelled with a plain u is another
  // name.
  EXPECT_EQ(preset_in(master_presets_builtin(), "FM Transmitter (75 us)"), std::nullopt);
}

TEST(BuiltinPresets, NamesMatchByteForByte) {
  // Values that are not records are still found and returned as they are; refusing them is left to
  // the reader. A lookup inside something that is not an object, here the number 5, finds nothing.
  const Json user = json_literal(R"({"broadcast male": {"hpf": 1}, "Odd": 5, "Text": "x"})");
  const struct {
    const Json& presets;
    std::string_view name;
    std::optional<Json> found;
  } cases[] = {
      {voice_presets_builtin(), "Broadcast Male",
       member(voice_presets_builtin(), "Broadcast Male")},
      {voice_presets_builtin(), "broadcast male", std::nullopt},
      {voice_presets_builtin(), "Broadcast Male ", std::nullopt},
      {user, "broadcast male", json_literal(R"({"hpf": 1})")},
      {user, "Odd", 5},
      {user, "Text", "x"},
      {user, "odd", std::nullopt},
      {member(user, "Odd"), "Odd", std::nullopt},
  };
  for (const auto& [presets, name, found] : cases)
    EXPECT_EQ(preset_in(presets, name), found) << name;
}

// A user's presets in a "presets" document, looked up as the mixer does.
UserPresetFind users(std::string_view document) {
  // The closure holds the parsed document, so the finder stays valid after the text it was made
  // from is gone.
  return [presets = json_literal(document)](std::string_view name) {
    return preset_in(member(presets, kMasterPresetsKey), name);
  };
}

TEST(MasterSelection, PresetThenPatch) {
  // Two names probe the order of lookup. "Talk Radio" is also built in, and the built-in one is
  // expected, not the user's width of 2. "talk radio" differs in case, so it reaches the user's
  // entry and fails because that is an array.
  const UserPresetFind find = users(
      R"({"master": {"Talk Radio": {"width": 2}, "Mine": {}, "Broken": "loud", "talk radio": []}})");
  const MasterSelection current{master_preset("Music Clean"), "Music Clean"};
  const auto with = [](MasterCfg master, auto change) {
    change(master);
    return master;
  };
  // A patch merges into the record in force: {"agc": {"on": false}} turns off one flag and keeps
  // the other agc values and the preset name. Arrays are replaced whole, so a bands list with one
  // entry is refused for its length instead of changing the first band. A null takes the place of
  // its section and is refused as well.
  const struct {
    std::optional<std::string> name;
    std::optional<Json> patch;
    Result<MasterSelection> expected;
  } cases[] = {
      {"Talk Radio", {}, MasterSelection{master_preset("Talk Radio"), "Talk Radio"}},
      {"Mine", {}, MasterSelection{{}, "Mine"}},
      {"Bypass (no processing)",
       {},
       MasterSelection{master_preset("Bypass (no processing)"), "Bypass (no processing)"}},
      {"TALK RADIO", {}, fail("Unknown preset")},
      {"talk radio", {}, fail("invalid type: sequence, expected struct MasterCfg")},
      {"Broken", {}, fail(R"(invalid type: string "loud", expected struct MasterCfg)")},
      {{}, {}, current},
      {{},
       json_literal(R"({"width": 1.3})"),
       MasterSelection{with(current.master_cfg, [](MasterCfg& m) { m.width = 1.3F; }),
                       "Music Clean"}},
      {{},
       json_literal(R"({"agc": {"on": false}})"),
       MasterSelection{with(current.master_cfg, [](MasterCfg& m) { m.agc.on = false; }),
                       "Music Clean"}},
      {"Mine", json_literal(R"({"fm": {"on": true}})"),
       MasterSelection{with({}, [](MasterCfg& m) { m.fm.on = true; }), "Mine"}},
      {{},
       json_literal(R"({"bands": [{"gain": 2}]})"),
       fail("invalid length 1, expected an array of length 3")},
      {{}, json_literal(R"({"agc": null})"), fail("invalid type: null, expected struct AgcP")},
      {{},
       json_literal(R"({"width": 1e39})"),
       fail("invalid type: floating point `1e+39`, expected f32")},
      {"Mine", json_literal(R"({"width": "wide"})"),
       fail(R"(invalid type: string "wide", expected f32)")},
  };
  for (const auto& [name, patch, expected] : cases) {
    EXPECT_EQ(master_select(current, name, patch, find), expected)
        << name.value_or("") << " " << json_dump(patch.value_or(Json()));
  }
  // A built-in name needs no finder, so a null one is accepted here.
  EXPECT_EQ(master_select(current, "Night Smooth", {}, nullptr),
            (MasterSelection{master_preset("Night Smooth"), "Night Smooth"}));
}

TEST(MasterSelection, SelectedPresetIsStoredWhole) {
  const auto selected = master_select({}, std::string(kDefaultMasterPreset), {}, users("{}"));
  ASSERT_TRUE(selected);
  Json expected = member(master_presets_builtin(), kDefaultMasterPreset);
  // Adds what reading fills in, the two q values and the FM stage; the deep merge keeps the other
  // eq values.
  json_deep_merge(expected, json_literal(R"({"eq": {"bass": {"q": 0.0}, "air": {"q": 0.0}},
                                              "fm": {"on": false, "preemphUs": 50.0, "lowpass": true}})"));
  EXPECT_EQ(json_dump(master_cfg_to_json(selected->master_cfg)), json_dump(expected));
}

TEST(MasterSelection, RestoresWhatWasInForce) {
  const MasterCfg stored = master_preset("Gospel Live");
  const std::string stored_json = json_dump(master_cfg_to_json(stored));
  const MasterCfg solid = master_preset(kDefaultMasterPreset);
  // Stored values win over the name: the Gospel Live record stored under "Talk Radio" comes back
  // with its own values and that name. Without a readable record the named preset is used. An
  // unknown name such as "Mine" is kept with default values, and a name that is not a string gives
  // the default preset.
  const struct {
    std::string settings;
    MasterSelection expected;
  } cases[] = {
      {"{}", {solid, std::string(kDefaultMasterPreset)}},
      {R"({"masterPreset": 5, "master": null})", {solid, std::string(kDefaultMasterPreset)}},
      {fmt::format(R"({{"masterPreset": "", "master": {}}})", stored_json), {stored, ""}},
      {fmt::format(R"({{"masterPreset": "Talk Radio", "master": {}}})", stored_json),
       {stored, "Talk Radio"}},
      // Written by a version that let an infinity in: the named preset takes over.
      {R"({"masterPreset": "Talk Radio", "master": {"width": null}})",
       {master_preset("Talk Radio"), "Talk Radio"}},
      {R"({"masterPreset": "Mine"})", {{}, "Mine"}},
  };
  for (const auto& [settings, expected] : cases) {
    EXPECT_EQ(master_selection_restore(json_literal(settings)), expected) << settings;
  }
}

}  // namespace
}  // namespace solvane
