#pragma once

// The dead-air watch: whenever the programme stays at or below a threshold for a set time while
// the automation is not paused, it raises the alarm on every screen and in the event log, and
// unless told only to raise the alarm it starts backup audio. Returning audio clears the alarm.
// Silence is watched only once the programme has been heard since the watch last started, so a
// studio that has been silent from the start raises no alarm.
//
// Settings, the "settings" document's object "silence", read afresh on every run: "enabled" (only
// false switches the watch off), "thresholdDb" (any number; -45), "seconds" (a whole number,
// held within 5 to 600; 20) and "action" ("alarm" only raises the alarm; anything else also
// starts backup audio).

#include <functional>
#include <optional>

#include "base/clock.h"
#include "base/guarded.h"
#include "base/json.h"
#include "logger/notifier.h"
#include "store/store.h"

namespace solvane {

struct DeadAirSettings {
  bool enabled = true;
  float threshold_db = -45;
  std::int64_t seconds = 20;
  bool alarm_only = false;
};

DeadAirSettings dead_air_settings(const Json& silence);

/// The loudest channel of the programme's peak meter in the last "meters" payload, in dB; nothing
/// without such a meter. The watch takes no meter for audio, so that no meters sound no alarm,
/// but never for a level heard: that alone arms it.
std::optional<double> programme_peak_db(const Json& meters);

struct DeadAirState {
  /// When the present silence began; nothing while there is audio.
  std::optional<Instant> silent_since;
  bool alarm_on = false;
  /// The programme has been above the threshold since the watch last started.
  bool armed = false;
};

/// What the watch reads and whom it tells. The automation plugs in its two callbacks.
struct DeadAirLinks {
  Store& store;
  const Notifier notifier;
  /// The last "meters" payload, null before the first.
  Guarded<Json>& last_meters;
  const Clock& clock;
  /// Whether the automation is paused, which counts as audio. Takes the automation's lock.
  std::function<bool()> automation_paused = [] { return false; };
  /// Backup audio. Under the automation's lock: when nothing playable is queued, switch the
  /// Auto-DJ on (`dead_air_enable_auto_dj`, and the mode "auto"), then start the next item with
  /// the source "silence" and a 1 s fade, stepping over STOP markers as a manual start does,
  /// since a marker there would leave the station silent. Its outcome is not looked at: when
  /// nothing starts, the alarm stays on until audio returns.
  std::function<void()> start_backup_audio = [] {};
};

struct DeadAirWatch {
  explicit DeadAirWatch(DeadAirLinks links) : links(std::move(links)) {}

  DeadAirLinks links;
  Guarded<DeadAirState> state;
};

/// One look at the programme, every half second on the automation's thread. The locks are taken
/// one at a time: the store's, the meters', the automation's, the watch's; backup audio starts
/// after the watch's lock is released.
void dead_air_watch(DeadAirWatch& watch);

/// Sets the settings' "autoDj" "enabled" to true.
void dead_air_enable_auto_dj(Store& store);

}  // namespace solvane
