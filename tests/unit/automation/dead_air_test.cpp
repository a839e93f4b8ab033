/*
 * Checks how the silence settings and the meter record are read, then runs the watch itself on a
 * hand-driven clock. The fixture's tests set a level, a pause or new settings and call watch_for,
 * which alternates one run of the watch with half a second of clock time. Results are read back
 * from the station's events and log and from a counter of backup starts. Audio has to be heard
 * before silence can count, so tests that expect an alarm begin with a loud level.
 */
#include "automation/dead_air.h"

#include <gmock/gmock.h>

#include "support/test_station.h"

namespace solvane {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

TEST(DeadAirSettingsTest, MissingAndWrongValuesTakeTheirDefaults) {
  struct Case {
    const char* silence;
    DeadAirSettings expected;
  };
  // An empty expected value means all defaults. Numbers out of range are clamped, so 3 s becomes 5
  // and 1000 s becomes 600, but a fraction or a negative number is dropped for the default. Types
  // are strict as well: 0 is no boolean, "-50" is no number, and "Alarm" differs from "alarm".
  const std::vector<Case> cases{
      {"null", {}},
      {R"({"enabled": false})", {.enabled = false}},
      {R"({"enabled": 0, "action": "autodj"})", {}},
      {R"({"thresholdDb": -50.5, "seconds": 3, "action": "alarm"})",
       {.threshold_db = -50.5F, .seconds = 5, .alarm_only = true}},
      {R"({"thresholdDb": "-50", "seconds": 1000, "action": "Alarm"})", {.seconds = 600}},
      {R"({"seconds": 12.5})", {}},
      {R"({"seconds": -30})", {}},
      {R"({"seconds": 45})", {.seconds = 45}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.silence);
    const DeadAirSettings settings = dead_air_settings(json_literal(each.silence));
    EXPECT_EQ(settings.enabled, each.expected.enabled);
    EXPECT_EQ(settings.threshold_db, each.expected.threshold_db);
    EXPECT_EQ(settings.seconds, each.expected.seconds);
    EXPECT_EQ(settings.alarm_only, each.expected.alarm_only);
  }
}

TEST(DeadAirLevelTest, TheLoudestProgrammePeakCountsAndNoMeterIsNoLevel) {
  struct Case {
    const char* meters;
    std::optional<double> level;
  };
  // No usable list of peaks gives no level, while an empty list gives the floor of -120. Peaks
  // below the floor are raised to it, and entries that are not numbers are skipped.
  for (const Case& each : std::vector<Case>{{"null", std::nullopt},
                                            {R"({"m": 5})", std::nullopt},
                                            {R"({"m": {"pk": 5}})", std::nullopt},
                                            {R"({"m": {"pk": []}})", -120},
                                            {R"({"m": {"pk": [-150, -130]}})", -120},
                                            {R"({"m": {"pk": [-30, "x", null, -20.5]}})", -20.5}}) {
    SCOPED_TRACE(each.meters);
    EXPECT_EQ(programme_peak_db(json_literal(each.meters)), each.level);
  }
}

struct DeadAirTest : testing::Test {
  void set_silence(Json silence) { store_put(*station.store, Doc::settings, "silence", silence); }

  /// The programme's peak on both sides.
  void level(double db) { *meters.lock() = {{"m", {{"pk", {db, db}}}}}; }

  /// Runs the watch every half second for that long, the first run at once.
  void watch_for(std::chrono::milliseconds duration) {
    // A duration of n half seconds gives n runs, and the last comes half a second before the
    // duration is over. To span 5 s from the first run to the last, a test must therefore ask for
    // 5500ms, which makes 11 runs.
    for (auto left = duration; left > 0ms; left -= 500ms) {
      dead_air_watch(watch);
      clock.advance(500ms);
    }
  }

  std::vector<Json> alarms() const { return station.events("silence"); }

  /// Entries of the event log of that area, as "level: message".
  std::vector<std::string> logged(std::string_view area) const {
    std::vector<std::string> entries;
    for (const Json& entry : station.logger.recent_events.copy()) {
      if (text_at(entry, "area") == area) {
        entries.push_back(text_at(entry, "level") + ": " + text_at(entry, "msg"));
      }
    }
    return entries;
  }

  std::vector<Json> toasts() const { return station.events("toast"); }

  TestStation station;
  ManualClock clock;
  Guarded<Json> meters;
  bool paused = false;
  int backups = 0;
  // Declared last because members are built in order and this one uses the station, clock and
  // meters above it. The lambdas read paused and backups at each call, so a test can change them
  // between runs.
  DeadAirWatch watch{DeadAirLinks{.store = *station.store,
                                  .notifier = station.notifier,
                                  .last_meters = meters,
                                  .clock = clock,
                                  .automation_paused = [this] { return paused; },
                                  .start_backup_audio = [this] { ++backups; }}};
};

TEST_F(DeadAirTest, SilenceAfterAudioRaisesTheAlarmOnceAndStartsBackupAudio) {
  level(-20);
  watch_for(1s);
  // The silent runs go from 1 s to 20.5 s on the clock, 19.5 s apart. The single run after them,
  // at 21 s, completes the default 20 s.
  level(-60);
  watch_for(20s);
  EXPECT_THAT(alarms(), IsEmpty()) << "19.5 s of silence";
  watch_for(500ms);
  EXPECT_THAT(alarms(), ElementsAre(Json{{"on", true}}));
  EXPECT_THAT(
      logged("silence"),
      ElementsAre("error: DEAD AIR: program below -45 dB for 20 s — starting backup audio"));
  EXPECT_THAT(toasts(), ElementsAre(Json{
                            {"msg", "Dead air detected — Solvane started the next item / Auto-DJ"},
                            {"kind", "error"}}));
  EXPECT_EQ(backups, 1);

  watch_for(60s);
  EXPECT_EQ(alarms().size(), 1) << "nothing is repeated while the alarm stays on";
  EXPECT_EQ(backups, 1);

  // One decibel above the default threshold is enough, and a single run ends the alarm.
  level(-44);
  watch_for(500ms);
  EXPECT_THAT(alarms(), ElementsAre(Json{{"on", true}}, Json{{"on", false}}));
  EXPECT_EQ(logged("silence").back(), "info: Program audio is back");
}

TEST_F(DeadAirTest, AStudioSilentSinceItsStartRaisesNoAlarm) {
  level(-80);
  watch_for(120s);
  EXPECT_THAT(alarms(), IsEmpty());
}

TEST_F(DeadAirTest, NoMetersBeforeTheFirstSilenceDoNotArm) {
  // The meter record is still null here, which must count neither as audio nor as silence.
  // Otherwise the later -120 would look like a loss of programme.
  watch_for(2s);
  level(-120);
  watch_for(120s);
  EXPECT_THAT(alarms(), IsEmpty());
  EXPECT_EQ(backups, 0) << "the operator's Auto-DJ setting stays as it is";
}

TEST_F(DeadAirTest, ALevelAtTheThresholdIsSilence) {
  set_silence({{"thresholdDb", -30}, {"seconds", 5}});
  level(-29.9);
  watch_for(500ms);
  // Exactly the threshold counts as silent, whereas -29.9 just before it was loud enough to arm
  // the watch.
  level(-30);
  watch_for(5500ms);
  EXPECT_THAT(alarms(), ElementsAre(Json{{"on", true}}));
}

TEST_F(DeadAirTest, APauseCountsAsAudioButDoesNotArm) {
  set_silence({{"seconds", 5}});
  level(-80);
  paused = true;
  watch_for(1s);
  paused = false;
  watch_for(10s);
  EXPECT_THAT(alarms(), IsEmpty()) << "never heard";

  level(-20);
  watch_for(500ms);
  level(-80);
  // Eight silent runs fall short of the 5 s limit. If the pause did not restart the count, the
  // silence after it would soon raise the alarm.
  watch_for(4s);
  paused = true;
  watch_for(500ms);
  paused = false;
  watch_for(5s);
  EXPECT_THAT(alarms(), IsEmpty()) << "counting began again after the pause";
  watch_for(500ms);
  EXPECT_THAT(alarms(), ElementsAre(Json{{"on", true}}));

  // Pausing during an alarm clears it just as returning audio does, with the same log entry.
  paused = true;
  watch_for(500ms);
  EXPECT_THAT(alarms(), ElementsAre(Json{{"on", true}}, Json{{"on", false}}));
  EXPECT_EQ(logged("silence").back(), "info: Program audio is back");
}

TEST_F(DeadAirTest, AnAlarmOnlyWatchSaysSoAndStartsNothing) {
  set_silence({{"action", "alarm"}, {"thresholdDb", -50.5}, {"seconds", 5}});
  level(-20);
  watch_for(500ms);
  level(-70);
  watch_for(5500ms);
  EXPECT_THAT(alarms(), ElementsAre(Json{{"on", true}}));
  // The threshold and the seconds come from the settings, and the part about backup audio is left
  // out.
  EXPECT_THAT(logged("silence"), ElementsAre("error: DEAD AIR: program below -50.5 dB for 5 s"));
  EXPECT_THAT(toasts(), ElementsAre(Json{{"msg", "Dead air detected"}, {"kind", "error"}}));
  EXPECT_EQ(backups, 0);
}

TEST_F(DeadAirTest, SwitchingTheWatchOffClearsTheAlarmOnTheScreens) {
  set_silence({{"seconds", 5}});
  level(-20);
  watch_for(500ms);
  level(-70);
  watch_for(5500ms);
  ASSERT_THAT(alarms(), ElementsAre(Json{{"on", true}}));
  const auto logged_before = logged("silence").size();

  set_silence({{"seconds", 5}, {"enabled", false}});
  watch_for(1s);
  EXPECT_THAT(alarms(), ElementsAre(Json{{"on", true}}, Json{{"on", false}}));
  // Switching off withdraws the alarm from the screens but logs nothing, since no audio came back.
  EXPECT_EQ(logged("silence").size(), logged_before);

  set_silence({{"seconds", 5}});
  // The level is still -70 and 30 s is well past the limit, so only the need to hear audio again
  // keeps the alarm away.
  watch_for(30s);
  EXPECT_EQ(alarms().size(), 2) << "switched on again, it waits for audio first";
}

TEST_F(DeadAirTest, BackupAudioCanSwitchTheAutoDjOn) {
  store_put(*station.store, Doc::settings, "autoDj", {{"rotation", {"A"}}});
  dead_air_enable_auto_dj(*station.store);
  // Only the switch is added; the rotation already stored must survive.
  EXPECT_EQ(store_get(*station.store, Doc::settings, "autoDj"),
            (Json{{"enabled", true}, {"rotation", {"A"}}}));
}

}  // namespace
}  // namespace solvane
