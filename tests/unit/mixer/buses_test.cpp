/*
 * Checks that changes to the mix, the talkover and the master reach the engine, and that
 * mixer_start brings stored settings back. The fixture supplies the mixer with its station, engine
 * and list of devices. For the mix and the master, a test compares what the call returns, the
 * command the engine was sent and the settings document. Reading the sent commands also empties
 * them, so each check sees only those since the last read, and the order of the reads matters.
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

// Differs from the defaults, so a mix that was wrongly reset can be told from one left alone.
MixCfg quiet_music() {
  MixCfg mix;
  mix.music = -6;
  return mix;
}

TEST_F(MixerTest, MixPatchChangesOnlyWhatItNames) {
  EXPECT_EQ(app_set_mix(mixer, {{"music", 0.5}}).music, 0.5F);
  MixCfg expected;
  expected.music = 0.5F;
  expected.monitor.dim_db = -20;
  // Names one field inside monitor. The music level from the patch before and the other monitor
  // fields must survive.
  EXPECT_EQ(app_set_mix(mixer, {{"monitor", {{"dimDb", -20}}}}), expected);
  EXPECT_EQ(stored("mix"), mix_cfg_to_json(expected)) << "stored whole";
  EXPECT_EQ(sent_of_kind<SetMix>().back().cfg, expected);
  EXPECT_TRUE(station.changed);
}

TEST_F(MixerTest, MixPatchThatDoesNotReadIsSentAndStoredUnchanged) {
  app_set_mix(mixer, {{"music", -6}});
  // 800 dB is a finite float whose gain is not.
  const Json patches[] = {{{"music", "-3"}}, {{"music", nullptr}},          nullptr,         7,
                          {{"master", 800}}, {{"duck", {{"depth", 1e39}}}}, {{"monitor", 3}}};
  // The gain for 800 dB is 10^(800/20), or 10^40, and 1e39 is too large by itself: a float ends
  // near 3.4 * 10^38.
  for (const Json& patch : patches) {
    // Old commands, the changed flag and the stored mix are cleared first. The checks below then
    // prove that this call sent, stored and flagged the mix again, although its values are the
    // same.
    sent();
    station.changed = false;
    store_put(*station.store, Doc::settings, "mix", nullptr);
    EXPECT_EQ(app_set_mix(mixer, patch), quiet_music()) << json_dump(patch);
    EXPECT_EQ(sent_of_kind<SetMix>().at(0).cfg, quiet_music());
    EXPECT_EQ(stored("mix"), mix_cfg_to_json(quiet_music()));
    EXPECT_TRUE(station.changed);
  }
}

TEST_F(MixerTest, ConcurrentMixChangesReachEngineAndSettingsInOneOrder) {
  std::vector<std::thread> faders;
  for (const char* bus : {"music", "carts", "master"}) {
    faders.emplace_back([&, bus] {
      // Each thread moves its own bus from 0 to -30 in steps of 0.1. If two patches could start
      // from the same old mix, one would undo the other's step.
      for (int step = 0; step <= 300; ++step) app_set_mix(mixer, {{bus, -step / 10.0}});
    });
  }
  for (auto& fader : faders) fader.join();
  // An empty patch returns the mix in force, but it also sends a SetMix of its own. That is why
  // the last command of the threads is the one before the last.
  const MixCfg in_force = app_set_mix(mixer, Json::object());
  EXPECT_EQ(in_force.music, -30);
  EXPECT_EQ(in_force.carts, -30);
  EXPECT_EQ(in_force.master, -30);
  const auto commands = sent_of_kind<SetMix>();
  EXPECT_EQ(commands.at(commands.size() - 2).cfg, in_force) << "the last change came last";
  EXPECT_EQ(stored("mix"), mix_cfg_to_json(in_force));
}

TEST_F(MixerTest, TalkoverGoesToTheEngine) {
  talkover_set(mixer, true);
  EXPECT_TRUE(mixer.state.lock()->talkover);
  const auto commands = sent_of_kind<SetTalkover>();
  ASSERT_EQ(commands.size(), 1U);
  EXPECT_TRUE(commands[0].on);
  EXPECT_TRUE(station.changed);
}

TEST_F(MixerTest, MasterSelectionIsSentAndStoredWithItsName) {
  const auto master = master_preset_select(mixer, "FM Transmitter (75 \u00b5s)", std::nullopt);
  ASSERT_TRUE(master) << master.error();
  EXPECT_EQ(master->limiter.ceiling, -1.5F);
  EXPECT_TRUE(master->fm.on);
  EXPECT_EQ(sent_of_kind<SetMaster>().at(0).cfg, *master);
  EXPECT_EQ(stored("master"), master_cfg_to_json(*master));
  EXPECT_EQ(stored("masterPreset"), "FM Transmitter (75 \u00b5s)");

  // Without a name the patch is laid over the master in force, so the FM settings stay.
  const auto wider = master_preset_select(mixer, std::nullopt, Json{{"width", 1.3}});
  EXPECT_EQ(wider->width, 1.3F);
  EXPECT_EQ(wider->fm, master->fm);
  EXPECT_EQ(stored("masterPreset"), "FM Transmitter (75 \u00b5s)") << "a patch keeps the name";

  // The user's "Talk Radio" is a number and could not be read, so success means the built-in was
  // used. The empty object of "Mine" reads as the defaults.
  store_put(*station.store, Doc::presets, "master", {{"Talk Radio", 5}, {"Mine", Json::object()}});
  EXPECT_TRUE(master_preset_select(mixer, "Talk Radio", std::nullopt)) << "the built-in wins";
  EXPECT_EQ(master_preset_select(mixer, "Mine", std::nullopt), MasterCfg{});
  EXPECT_EQ(stored("masterPreset"), "Mine");
  // The patch, "Talk Radio" and "Mine"; the first selection was already read above.
  EXPECT_EQ(sent_of_kind<SetMaster>().size(), 3U);

  EXPECT_EQ(master_preset_select(mixer, std::nullopt, std::nullopt), MasterCfg{});
  EXPECT_EQ(sent_of_kind<SetMaster>().size(), 1U) << "sent again";
}

TEST_F(MixerTest, AFailedMasterSelectionChangesNothing) {
  ASSERT_TRUE(master_preset_select(mixer, "Talk Radio", std::nullopt));
  const MasterSelection before = mixer.state.lock()->master;
  const Json stored_before = store_get(*station.store, Doc::settings);
  // Empties the commands of the selection above, so that anything found at the end comes from the
  // failing calls.
  sent();
  station.changed = false;
  store_put(*station.store, Doc::presets, "master", {{"Text", "loud"}});
  const struct {
    std::optional<std::string> name;
    std::optional<Json> patch;
    std::string_view error;
  } cases[] = {
      {"talk radio", std::nullopt, "Unknown preset"},
      {"Text", std::nullopt, "invalid type: string \"loud\", expected struct MasterCfg"},
      {std::nullopt, Json{{"bands", {{{"gain", 2}}}}},
       "invalid length 1, expected an array of length 3"},
      // The preset reads but the patch does not: the preset is not taken either.
      {"Night Smooth", Json{{"agc", nullptr}}, "invalid type: null, expected struct AgcP"},
  };
  for (const auto& [name, patch, error] : cases) {
    const auto outcome = master_preset_select(mixer, name, patch);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), error);
  }
  EXPECT_EQ(mixer.state.lock()->master, before);
  EXPECT_EQ(store_get(*station.store, Doc::settings), stored_before);
  EXPECT_THAT(sent(), IsEmpty());
  EXPECT_FALSE(station.changed);
}

TEST_F(MixerTest, StartTakesTheStoredSettingsIntoTheEngine) {
  StripCfg caller;
  caller.id = "caller";
  caller.role = strip_role::kPhone;
  caller.input = "line:1";
  // A phone strip comes back with all three switched off. The host strip below keeps live and
  // loses only talkback.
  caller.live = caller.pfl = caller.talkback = true;
  StripCfg host;
  host.id = "host";
  host.live = host.talkback = true;
  store_put(*station.store, Doc::settings, "micStrips",
            Json::array({strip_cfg_to_json(caller), 5, strip_cfg_to_json(host)}));
  store_put(*station.store, Doc::settings, "mix", mix_cfg_to_json(quiet_music()));
  store_put(*station.store, Doc::settings, "masterPreset", "Music Clean");

  mixer_start(mixer, false);
  const auto commands = sent();
  ASSERT_GE(commands.size(), 4U);
  const MasterCfg music_clean =
      master_cfg_from_json(*preset_in(master_presets_builtin(), "Music Clean")).value();
  // Only the name of a preset is stored here, so the master comes from the built-in of that name.
  // It is sent before the mix.
  EXPECT_EQ(std::get<SetMaster>(commands[0]).cfg, music_clean);
  EXPECT_EQ(std::get<SetMix>(commands[1]).cfg, quiet_music());
  const auto strips = mixer_strips(mixer);
  ASSERT_EQ(strips.size(), 2U);
  EXPECT_FALSE(strips[0].live || strips[0].pfl || strips[0].talkback) << "the caller has gone";
  EXPECT_TRUE(strips[1].live);
  EXPECT_FALSE(strips[1].talkback);
  // The strips were stored, so there was no need to ask for devices.
  EXPECT_EQ(manager.lists(), 0);
}

TEST_F(MixerTest, StartFallsBackToDefaultsForWhatDoesNotRead) {
  store_put(*station.store, Doc::settings, "mix", {{"master", 800}});
  store_put(*station.store, Doc::settings, "master", {{"width", "wide"}});
  store_put(*station.store, Doc::settings, "masterPreset", "A user's own");
  mixer_start(mixer, true);
  const auto state = mixer.state.lock();
  EXPECT_EQ(state->mix, MixCfg{});
  // The stored name is kept even though the configuration beside it falls back to the defaults.
  EXPECT_EQ(state->master, (MasterSelection{MasterCfg{}, "A user's own"}));
  EXPECT_TRUE(state->strips.empty());
  EXPECT_EQ(manager.lists(), 0) << "no devices are listed without audio";
}

TEST_F(MixerTest, StartWithoutStripsMakesThemForTheDefaultInput) {
  const DeviceInfo tone{std::string(kTestToneInput), 48000, 2, true};
  const struct {
    std::vector<DeviceInfo> inputs;
    std::string_view chosen;
    std::size_t count;
  } cases[] = {
      {{tone, {"USB", 48000, 2}, {"Desk", 48000, 8, true}}, "Desk", 4},
      {{tone, {"USB", 44100, 0}}, "USB", 1},
      {{tone}, "", 0},
  };
  // The test tone is not chosen, although it carries the same flag that lets Desk win over USB.
  // The number of strips is held between one and four: the 8 of Desk gives four, and the 0 of USB
  // still gives one.
  for (const auto& [inputs, chosen, count] : cases) {
    // The strips made are stored, as checked below, so a shared station would hand them to the
    // next case and nothing would be made there.
    TestStation fresh;
    Mixer starting{*fresh.store, engine, devices, fresh.notifier};
    manager.set_list({inputs, {}, "fake"});
    mixer_start(starting, false);
    const auto strips = mixer_strips(starting);
    ASSERT_EQ(strips.size(), count) << chosen;
    for (std::size_t i = 0; i < strips.size(); ++i) {
      EXPECT_EQ(strips[i].input, chosen);
      EXPECT_EQ(strips[i].channel, i);
      EXPECT_EQ(strips[i].name, i == 0 ? "Host" : fmt::format("Guest {}", i));
      EXPECT_EQ(strips[i].preset, i == 0 ? kHostVoicePreset : kGuestVoicePreset);
      EXPECT_EQ(strips[i].proc.hpf, i == 0 ? 65 : 100) << "the preset's processing";
    }
    const Json stored_strips = store_get(*fresh.store, Doc::settings, "micStrips");
    EXPECT_EQ(elements(stored_strips).size(), count);
  }
}

}  // namespace
}  // namespace solvane
