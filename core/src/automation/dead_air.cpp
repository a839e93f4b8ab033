/*
 * Each run gathers the settings, the last meters and the pause flag, then decides under the
 * watch's own lock. A level heard arms the watch, later silence starts a count, and a count that
 * reaches the set time turns the alarm on. Audio, a pause or a missing meter ends the count and
 * the alarm but leaves the watch armed. The alarm is announced, and backup audio started, only
 * after the lock is released.
 */
#include "automation/dead_air.h"

#include <algorithm>
#include <cmath>

#include "logger/event_bus.h"
#include "logger/logger.h"

namespace solvane {
namespace {

constexpr double kSilentMeterDb = -120;
constexpr std::int64_t kShortestSilenceSeconds = 5;
constexpr std::int64_t kLongestSilenceSeconds = 600;

void emit_alarm(const Notifier& notifier, bool on) {
  emit_event(notifier.bus, "silence", {{"on", on}});
}

void declare_dead_air(const DeadAirLinks& links, const DeadAirSettings& settings) {
  std::string message = fmt::format("DEAD AIR: program below {} dB for {} s", settings.threshold_db,
                                    settings.seconds);
  if (!settings.alarm_only) message += " — starting backup audio";
  log_event(links.notifier.logger, "silence", message, LogLevel::error);
  emit_alarm(links.notifier, true);
  toast_notify(links.notifier,
               settings.alarm_only ? "Dead air detected"
                                   : "Dead air detected — Solvane started the next item / Auto-DJ",
               ToastKind::error);
  if (!settings.alarm_only) links.start_backup_audio();
}

}  // namespace

DeadAirSettings dead_air_settings(const Json& silence) {
  DeadAirSettings settings;
  settings.enabled = member(silence, "enabled") != Json(false);
  if (const auto threshold = as_number(member(silence, "thresholdDb"))) {
    settings.threshold_db = static_cast<float>(
        std::clamp(*threshold, -static_cast<double>(std::numeric_limits<float>::max()),
                   static_cast<double>(std::numeric_limits<float>::max())));
  }
  if (const auto seconds = as_uint(member(silence, "seconds"))) {
    // 2 becomes 5 and 900 becomes 600. Clamping while still unsigned keeps a huge value from
    // turning negative in the cast.
    settings.seconds = static_cast<std::int64_t>(
        std::clamp<std::uint64_t>(*seconds, kShortestSilenceSeconds, kLongestSilenceSeconds));
  }
  settings.alarm_only = member(silence, "action") == Json("alarm");
  return settings;
}

std::optional<double> programme_peak_db(const Json& meters) {
  const Json& programme = member(meters, "m");
  const Json& peaks = member(programme, "pk");
  if (!programme.is_object() || !peaks.is_array()) return std::nullopt;
  // A peak list without a usable number therefore reads as -120 dB, which is a level, and not as a
  // missing meter.
  double loudest = kSilentMeterDb;
  for (const Json& peak : elements(peaks)) {
    const auto level = as_number(peak);
    if (level && !std::isnan(*level)) loudest = std::max(loudest, *level);
  }
  return loudest;
}

void dead_air_watch(DeadAirWatch& watch) {
  const DeadAirLinks& links = watch.links;
  const DeadAirSettings settings =
      dead_air_settings(member(*store_view(links.store, Doc::settings), "silence"));
  if (!settings.enabled) {
    // Clearing the whole state also disarms the watch, so once switched on again it waits to hear
    // the programme before it counts silence.
    const auto state = watch.state.lock();
    // Screens that show the alarm would otherwise keep showing it.
    if (state->alarm_on) emit_alarm(links.notifier, false);
    *state = {};
    return;
  }
  const std::optional<double> level = programme_peak_db(links.last_meters.copy());
  const bool paused = links.automation_paused();
  // A level exactly at the threshold is silence: with -45, a peak of -45 does not count as heard
  // and -44.9 does.
  const bool heard = level && *level > settings.threshold_db;
  const Instant now = links.clock.now();
  {
    const auto state = watch.state.lock();
    // No meter yet counts as audio, so that it raises no alarm, but only a level heard arms:
    // a studio that never aired must not take the first meters' silence for dead air.
    if (heard || paused || !level) {
      if (state->alarm_on) {
        log_event(links.notifier.logger, "silence", "Program audio is back");
        emit_alarm(links.notifier, false);
      }
      // One run with audio is enough to restart the count from zero.
      state->silent_since.reset();
      state->alarm_on = false;
      state->armed = state->armed || heard;
      return;
    }
    // While the alarm is on nothing more is declared, so one silence starts backup audio once.
    if (!state->armed || state->alarm_on) return;
    if (!state->silent_since) state->silent_since = now;
    // Whole seconds are compared: with 20 set, 19.5 s counts as 19 and waits for a later run.
    const auto silent_for = std::chrono::floor<std::chrono::seconds>(now - *state->silent_since);
    if (silent_for.count() < settings.seconds) return;
    // Set before the lock is released, so that no other run can declare the same silence again.
    state->alarm_on = true;
  }
  declare_dead_air(links, settings);
}

void dead_air_enable_auto_dj(Store& store) {
  // Editing the document in place leaves the other settings as they are.
  store_edit(store, Doc::settings,
             [](Json& settings) { ensure_object(settings, "autoDj")["enabled"] = true; });
}

}  // namespace solvane
