/*
 * Checks how strips are added, patched, edited and removed, and that the mixer's own list, the
 * commands to the engine and the stored "micStrips" agree afterwards. Most tests call one
 * operation, drain the engine queue, then compare these places. Since draining empties the queue,
 * several tests drain once after their setup so that the later check sees only the operation under
 * test. Other tests cover how input names turn into engine numbers and how presets fill in a
 * strip's processing.
 */
#include <gmock/gmock.h>

#include <thread>

#include "base/json.h"
#include "mixer_fixture.h"
#include "presets/builtin_presets.h"

namespace solvane {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

std::uint32_t bound_input(const SetStrip& command) { return command.input; }

TEST_F(MixerTest, AddGivesAnIdAndCutsTheNameThenReplacesInPlace) {
  const StripCfg first =
      strip_add(mixer, strip_named("Ünïcödé names are counted by character"), Persist::no);
  EXPECT_THAT(first.id, testing::MatchesRegex("[0-9a-f]{8}"));
  // The limit is 24 characters, not bytes: the kept text has four accented letters of two bytes
  // each, so it takes 28 bytes in UTF-8.
  EXPECT_EQ(first.name, "Ünïcödé names are counte");
  const StripCfg second = strip_add(mixer, strip_named("Exactly twenty-four char"), Persist::no);
  EXPECT_EQ(second.name, "Exactly twenty-four char");

  // The copy carries the id that the first call gave out, and that id makes strip_add replace the
  // entry instead of appending a third strip.
  StripCfg changed = first;
  changed.fader = -12;
  strip_add(mixer, changed, Persist::no);
  const auto commands = sent_of_kind<SetStrip>();
  ASSERT_EQ(commands.size(), 3U);
  EXPECT_EQ(commands[2].id, commands[0].id) << "the engine keeps its strip";
  EXPECT_NE(commands[1].id, commands[0].id);
  EXPECT_EQ(commands[2].cfg, changed);
  EXPECT_EQ(mixer_strips(mixer), (std::vector{changed, second})) << "in its place";
  EXPECT_TRUE(stored("micStrips").is_null()) << "not stored unless asked";
  EXPECT_TRUE(station.changed);
}

TEST_F(MixerTest, BindsLinkAndRemoteInputsToTheirNumbers) {
  // The bare 7 is not an object and must not stop the search for the entries after it.
  store_put(*station.store, Doc::remotes, "items",
            json_literal(R"([7, {"id": "abc", "slot": 3}, {"id": "noslot"}])"));
  // Each kind has a base, and the number after the colon is added to it within limits: "dj:2"
  // gives 2000 + 2, "dj:9" is held at 4 and gives 2004, and "mic:12" is held at 8 and gives 2308.
  // A number that is missing, unreadable or below one counts as 1. Remotes use 1000 plus their
  // stored slot, with 0 when the entry has none.
  const struct {
    std::string_view input;
    std::uint32_t engine_input;
  } cases[] = {
      {"dj:2", 2002},       {"dj:9", 2004},
      {"dj:0", 2001},       {"dj:x", 2001},
      {"dj:", 2001},        {"dj:-1", 2001},
      {"line:+3", 2203},    {"talk:4", 2104},
      {"mic:12", 2308},     {"mic:", 2301},
      {"remote:abc", 1003}, {"remote:noslot", 1000},
      {"", kNoEngineId},    {"remote:gone", kNoEngineId},
  };
  for (const auto& [input, engine_input] : cases) {
    strip_add(mixer, strip_named("Guest", std::string(input)), Persist::no);
    // Each pass drains its own command, so exactly one is expected every time round.
    const auto commands = sent_of_kind<SetStrip>();
    ASSERT_EQ(commands.size(), 1U);
    EXPECT_EQ(bound_input(commands[0]), engine_input) << input;
  }
  // Only the unknown remote is reported. A strip with an empty input is also unbound, but that is
  // a normal state and logs nothing.
  EXPECT_THAT(station.log_messages(), ElementsAre("Guest: Remote input not found"));
  EXPECT_THAT(manager.openings(), IsEmpty()) << "links attach their own audio";
}

TEST_F(MixerTest, OpensEachSoundCardOnceAndNeverReusesAFailedNumber) {
  manager.plug("Desk");
  strip_add(mixer, strip_named("Host", "Desk"), Persist::no);
  StripCfg guest = strip_named("Guest", "Desk");
  guest.channel = 1;
  strip_add(mixer, guest, Persist::no);
  strip_add(mixer, strip_named("Lost", "Unplugged"), Persist::no);
  strip_add(mixer, strip_named("Lost again", "Unplugged"), Persist::no);

  using Opening = FakeDeviceManager::Opening;
  // The two strips on "Desk" share opening 1. Each failed try uses up its number, so the second
  // try for "Unplugged" asks for 3 rather than 2 again.
  EXPECT_THAT(manager.openings(),
              ElementsAre(Opening{"Desk", 1}, Opening{"Unplugged", 2}, Opening{"Unplugged", 3}));
  std::vector<std::uint32_t> inputs;
  for (const SetStrip& command : sent_of_kind<SetStrip>()) inputs.push_back(command.input);
  EXPECT_THAT(inputs, ElementsAre(1, 1, kNoEngineId, kNoEngineId));
  EXPECT_THAT(station.log_messages(),
              ElementsAre("Lost: Input device not found", "Lost again: Input device not found"));
  EXPECT_EQ(mixer_strips(mixer).size(), 4U) << "a strip without its card is still added";

  // A failure is not remembered against the card: once plugged in, it is asked for again, under
  // the next number, 4.
  manager.plug("Unplugged");
  strip_add(mixer, strip_named("Back", "Unplugged"), Persist::no);
  EXPECT_EQ(manager.openings().back(), (Opening{"Unplugged", 4}));
}

TEST_F(MixerTest, OpensASoundCardWithoutHoldingTheMixerLock) {
  manager.plug("Slow card");
  manager.hold(true);
  std::thread adding([&] { strip_add(mixer, strip_named("Host", "Slow card"), Persist::yes); });
  // The fake records an opening before it waits, so one entry here means that strip_add is now
  // blocked on the reply.
  ASSERT_TRUE(eventually([&] { return manager.openings().size() == 1; }));
  // The guard from try_lock is a temporary that ends with this statement; otherwise mixer_strips
  // on the next line could not take the lock.
  EXPECT_TRUE(static_cast<bool>(mixer.state.try_lock())) << "the snapshot and faders go on";
  EXPECT_TRUE(mixer_strips(mixer).empty());
  manager.hold(false);
  adding.join();
  ASSERT_EQ(mixer_strips(mixer).size(), 1U);
  EXPECT_EQ(sent_of_kind<SetStrip>().at(0).input, 1U);
}

TEST_F(MixerTest, PatchChangesWhatItNamesAndStoresTheStripOffAir) {
  const std::string id = strip_add(mixer, strip_named("Host"), Persist::no).id;
  ASSERT_TRUE(mic_strip_patch(mixer, id, {{"live", true}, {"pfl", true}}));
  const auto patched = mic_strip_patch(mixer, id, {{"fader", -6}, {"id", "elsewhere"}});
  ASSERT_TRUE(patched) << patched.error();
  EXPECT_EQ(patched->fader, -6);
  EXPECT_TRUE(patched->live);
  EXPECT_EQ(patched->id, id) << "an id in a patch is ignored";
  EXPECT_EQ(mixer_strips(mixer), std::vector{*patched}) << "and clones nothing";

  // Only the stored copy has live and pfl cleared, so a strip read back from the settings starts
  // off air. The mixer and the engine keep the strip live.
  StripCfg expected = *patched;
  expected.live = expected.pfl = false;
  EXPECT_EQ(stored("micStrips"), Json::array({strip_cfg_to_json(expected)}));
  EXPECT_EQ(sent_of_kind<SetStrip>().back().cfg, *patched);
}

TEST_F(MixerTest, PatchCutsALongNameAsAddingDoes) {
  const std::string id = strip_add(mixer, strip_named("Host"), Persist::no).id;
  const auto patched = mic_strip_patch(mixer, id, {{"name", "A guest with a rather long name"}});
  ASSERT_TRUE(patched) << patched.error();
  // The same limit of 24 characters as in strip_add, and the cut name is what the mixer holds and
  // what is stored.
  EXPECT_EQ(patched->name, "A guest with a rather lo");
  EXPECT_EQ(mixer_strips(mixer).at(0).name, patched->name);
  EXPECT_EQ(member(stored("micStrips").at(0), "name"), patched->name);
}

TEST_F(MixerTest, PatchTakesAPresetsProcessingUnlessItBringsItsOwn) {
  // The stored "News Reader" clashes with a built-in name on purpose, and its odd hpf of 1 would
  // show up if it were chosen.
  store_put(*station.store, Doc::presets, "mic",
            {{"News Reader", {{"hpf", 1}}}, {"Mine", {{"hpf", 222}}}});
  const std::string id = strip_add(mixer, strip_named("Host"), Persist::no).id;
  const VoiceProc news =
      voice_proc_from_json(*preset_in(voice_presets_builtin(), "News Reader")).value();

  auto strip = mic_strip_patch(mixer, id, {{"preset", "News Reader"}});
  EXPECT_EQ(strip->proc, news) << "the built-in wins";
  // With both keys in the patch, the preset gives only its name. The processing is merged field by
  // field, so hpf becomes 30 and comp stays as "News Reader" left it.
  strip = mic_strip_patch(mixer, id, {{"preset", "Mine"}, {"proc", {{"hpf", 30}}}});
  EXPECT_EQ(strip->preset, "Mine");
  EXPECT_EQ(strip->proc.hpf, 30) << "a patch keeps its own processing";
  EXPECT_EQ(strip->proc.comp, news.comp) << "merged into what the strip had";
  strip = mic_strip_patch(mixer, id, {{"preset", "Mine"}});
  // A preset on its own replaces the whole processing. "Mine" stores only hpf, so every other
  // field returns to its default and nothing of "News Reader" remains.
  EXPECT_EQ(strip->proc, VoiceProc{.hpf = 222});
  strip = mic_strip_patch(mixer, id, {{"preset", "Nobody's"}});
  EXPECT_EQ(strip->preset, "Nobody's");
  EXPECT_EQ(strip->proc.hpf, 222) << "an unknown preset is only a label";
}

TEST_F(MixerTest, AFailedPatchChangesNothing) {
  const std::string id = strip_add(mixer, strip_named("Host"), Persist::yes).id;
  const Json before = stored("micStrips");
  // Drains the command from adding the strip, so the empty check below covers the failed patches
  // alone.
  sent();
  station.changed = false;
  // The fourth case pairs a valid fader with a bad gate: the patch has to be read completely
  // before anything is applied, or the fader would move to -3. The value 1e39 is a valid double
  // but lies beyond the largest float, about 3.4e38.
  const struct {
    Json patch;
    std::string_view error;
  } cases[] = {
      {{{"name", nullptr}}, "invalid type: null, expected a string"},
      {nullptr, "invalid type: null, expected struct StripCfg"},
      {{{"trim", 1e39}}, "invalid type: floating point `1e+39`, expected f32"},
      {{{"fader", -3}, {"proc", {{"gate", 5}}}},
       "invalid type: integer `5`, expected struct GateP"},
      {{{"channel", -1}}, "invalid value: integer `-1`, expected u64"},
  };
  for (const auto& [patch, error] : cases) {
    const auto outcome = mic_strip_patch(mixer, id, patch);
    ASSERT_FALSE(outcome) << json_dump(patch);
    EXPECT_EQ(outcome.error(), error);
  }
  EXPECT_EQ(mic_strip_patch(mixer, "nobody", {{"fader", 0}}).error(), "No such input");
  EXPECT_THAT(sent(), IsEmpty());
  EXPECT_EQ(stored("micStrips"), before);
  EXPECT_FALSE(station.changed);
}

// Faders move on many screens at once while a presenter takes the microphone off air: no change
// may undo another, and the engine and the settings end with what the mixer holds.
TEST_F(MixerTest, ConcurrentPatchesKeepEveryChangeInOneOrder) {
  const std::string id = strip_add(mixer, strip_named("Host"), Persist::yes).id;
  const std::string_view fields[] = {"fader", "trim", "pan"};
  std::vector<std::thread> movers;
  for (const std::string_view field : fields) {
    // The field is captured by value because the loop variable is gone before the thread has to
    // finish with it.
    movers.emplace_back([&, field] {
      // Each thread writes one field of its own and ends on 200 / 200.0 = 1, so a final value
      // other than 1 means that another thread's patch overwrote it with an old copy.
      for (int step = 0; step <= 200; ++step) {
        mic_strip_patch(mixer, id, {{std::string(field), step / 200.0}});
      }
    });
  }
  movers.emplace_back([&] {
    // The last step is 99, which is odd, so the strip ends off air.
    for (int step = 0; step < 100; ++step) mic_strip_patch(mixer, id, {{"live", step % 2 == 0}});
  });
  for (auto& mover : movers) mover.join();

  const StripCfg strip = mixer_strips(mixer).at(0);
  EXPECT_EQ(strip.fader, 1);
  EXPECT_EQ(strip.trim, 1);
  EXPECT_EQ(strip.pan, 1);
  EXPECT_FALSE(strip.live);
  // The final command and the stored list must both match the mixer. That holds only if changes
  // reach the engine and the store in the order in which they were made; a late older change would
  // end up last.
  EXPECT_EQ(sent_of_kind<SetStrip>().back().cfg, strip);
  EXPECT_EQ(stored("micStrips"), Json::array({strip_cfg_to_json(strip)}));
}

TEST_F(MixerTest, RemoveDropsTheStripFromTheEngineAndTheSettings) {
  const std::string host = strip_add(mixer, strip_named("Host"), Persist::yes).id;
  const StripCfg guest = strip_add(mixer, strip_named("Guest"), Persist::yes);
  // Read before the removal, because afterwards the id no longer has an index.
  const std::uint32_t index = strip_engine_index(mixer, host).value();
  sent();
  mixer_remove_strip(mixer, host);
  const auto commands = sent();
  ASSERT_EQ(commands.size(), 1U);
  EXPECT_EQ(std::get<RemoveStrip>(commands[0]).id, index);
  EXPECT_EQ(mixer_strips(mixer), std::vector{guest});
  EXPECT_EQ(stored("micStrips").size(), 1U);
  EXPECT_FALSE(strip_engine_index(mixer, host));

  store_put(*station.store, Doc::settings, "micStrips", "damaged");
  mixer_remove_strip(mixer, "nobody");
  EXPECT_THAT(sent(), IsEmpty());
  EXPECT_EQ(stored("micStrips").size(), 1U) << "the list is stored all the same";
  mixer_remove_strip(mixer, guest.id);
  // Removing the last strip stores an empty array rather than dropping the key.
  EXPECT_EQ(stored("micStrips"), Json::array());
}

TEST_F(MixerTest, EditKeepsTheStripOnItsInput) {
  const std::string id = strip_add(mixer, strip_named("Line 1", "line:1"), Persist::no).id;
  // The callback may change any field, but input and id are put back afterwards: the strip stays
  // bound to "line:1" and can still be found by its id. An unknown id gives false.
  EXPECT_TRUE(strip_edit(mixer, id, Persist::no, [](StripCfg& strip) {
    strip.live = true;
    strip.input = "dj:1";
    strip.id = "other";
  }));
  EXPECT_FALSE(strip_edit(mixer, "nobody", Persist::no, [](StripCfg&) {}));
  const StripCfg strip = mixer_strips(mixer).at(0);
  EXPECT_TRUE(strip.live);
  EXPECT_EQ(strip.input, "line:1");
  EXPECT_EQ(strip.id, id);
}

TEST_F(MixerTest, PresetSelectionReachesEveryMicrophoneOnly) {
  strip_add(mixer, strip_named("Host"), Persist::no);
  StripCfg phone = strip_named("Caller", "line:1");
  phone.role = strip_role::kPhone;
  strip_add(mixer, phone, Persist::no);
  mic_strips_select_preset(mixer, "Telephone Effect");
  const auto strips = mixer_strips(mixer);
  EXPECT_EQ(strips[0].preset, "Telephone Effect");
  EXPECT_EQ(strips[0].proc.hpf, 320);
  // The phone strip keeps the preset that a new strip starts with, since its role leaves it out of
  // the selection.
  EXPECT_EQ(strips[1].preset, "Broadcast Male");
}

TEST(MicSlotEntries, ShowTheSlotAsWritten) {
  std::vector<StripCfg> strips(6);
  // Here the number is shown as it was written, so "mic:12" stays 12 although binding would hold
  // it at 8. An input without a number, one of another kind and one too large for 32 bits give no
  // entry. "mic:+3" reads as slot 3, which finds "Studio B", while its text keeps the plus sign.
  const char* inputs[] = {"mic:12", "mic:0", "mic:", "mic:+3", "dj:1", "mic:99999999999"};
  for (std::size_t i = 0; i < strips.size(); ++i) strips[i].input = inputs[i];
  const Json entries = mic_slot_entries(strips, {{3, "Studio B"}});
  EXPECT_EQ(entries, json_literal(R"([
    {"slot": 12, "input": "mic:12", "connected": false, "who": ""},
    {"slot": 0, "input": "mic:0", "connected": false, "who": ""},
    {"slot": 3, "input": "mic:+3", "connected": true, "who": "Studio B"}])"));
}

}  // namespace
}  // namespace solvane
