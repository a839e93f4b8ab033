/*
 * Carries out the scheduled events that have come due. schedule_fire_due takes them from the
 * scheduler under its lock, stores and flushes the fired marks, and only then passes each one to
 * carry_out. That starts a recording of the show if asked, then switches an output, a remote line
 * or a mic preset, or hands the event to the automation. The scheduler's lock is released before
 * the actions run, and carry_out locks the automation only for the events it hands over.
 */
#include "automation/scheduled.h"
#include "logger/logger.h"

namespace solvane {
namespace {

/// Only a hard start this late joins its show in progress; a little late simply starts it.
constexpr UnixMs kJoinLateAfterMs = 15'001;

/// Only what has fired: the events are stored by the edit that changes them.
void store_schedule(Store& store, const SchedulerState& state) {
  store_put(store, Doc::schedule, "fired", scheduler_fired_to_json(state));
}

/// The first record with that id in the "remotes" document.
std::optional<Json> remote_line_record(const Store& store, const std::string& id) {
  const auto remotes = store_view(store, Doc::remotes);
  const Json* line = json_find_by_id(elements(member(*remotes, "items")), id);
  return line ? std::optional<Json>(*line) : std::nullopt;
}

void record_show(ScheduleDuties& duties, const DueEvent& due) {
  const ScheduledSwitches& switches = duties.switches;
  if (switches.recording_runs()) return;
  const Event& event = due.event;
  std::optional<UnixMs> stop;
  // Lateness shortens the recording, so that it ends with the show: 60 minutes fired 10 minutes
  // late stop in 50. A negative lateness counts as 0, and a duration of 0 leaves the recording
  // without a stop time.
  if (event.duration_min != 0) {
    stop = duties.playout.links.clock.wall() + std::int64_t{event.duration_min} * 60'000 -
           std::max<UnixMs>(due.lateness_ms, 0);
  }
  // A recording that cannot start is only logged; the event's own action still runs.
  if (const auto started = switches.start_recording(event.name, event.host, stop); !started) {
    log_event(duties.playout.links.notifier.logger, "recorder",
              fmt::format("Could not record \"{}\": {}", event.name, started.error()),
              LogLevel::error);
  }
}

void carry_out(ScheduleDuties& duties, const DueEvent& due) {
  const Event& event = due.event;
  Playout& playout = duties.playout;
  const PlayoutLinks& links = playout.links;
  log_event(links.notifier.logger, "schedule",
            fmt::format("Fired \"{}\" ({})", event.name, kEventActionNames[event.action]));
  if (event.record_show) record_show(duties, due);
  const std::vector<std::string> ids = schedule_target_ids(event.target);
  const ScheduledSwitches& switches = duties.switches;
  switch (event.action) {
    case EventAction::remote_on:
    case EventAction::remote_off:
      for (const std::string& id : ids) {
        // An id without a stored record is passed over, and the remaining lines are still
        // switched.
        if (const auto line = remote_line_record(links.store, id)) {
          switches.remote_line(*line, event.action == EventAction::remote_on);
        }
      }
      break;
    case EventAction::mic_preset:
      switches.mic_preset(event.target);
      break;
    case EventAction::stream_start:
      switches.outputs(false, ids, true);
      break;
    case EventAction::stream_stop:
      switches.outputs(false, ids, false);
      break;
    case EventAction::record_start:
      switches.outputs(true, ids, true);
      break;
    case EventAction::record_stop:
      switches.outputs(true, ids, false);
      break;
    default: {
      // A hard start 20,000 ms late passes on 20.0 s; one 15,000 ms late, or with any other
      // timing, passes on 0.
      const bool join_late = event.mode == Timing::hard && due.lateness_ms >= kJoinLateAfterMs;
      const double lateness = join_late ? static_cast<double>(due.lateness_ms) / 1000.0 : 0.0;
      const auto automation = playout.state.lock();
      schedule_run_action(*automation, links, event, lateness, false, duties.show_changed);
    }
  }
  toast_notify(links.notifier, fmt::format("Schedule: {}", event.name), ToastKind::info);
  links.notifier.changed = true;
}

}  // namespace

// Marks and stores only: no action is run for these events.
void schedule_mark_past(ScheduleDuties& duties) {
  const auto state = duties.scheduler.state.lock();
  scheduler_mark_past_fired(*state, duties.playout.links.clock.wall());
  store_schedule(duties.playout.links.store, *state);
}

void schedule_fire_due(ScheduleDuties& duties) {
  std::vector<DueEvent> due;
  {
    const auto state = duties.scheduler.state.lock();
    due = scheduler_take_due(*state, duties.playout.links.clock.wall());
    // Stored under the lock that took them, so that the marks match the state they come from.
    if (!due.empty()) store_schedule(duties.playout.links.store, *state);
  }
  if (due.empty()) return;
  // On disk before any action runs: an action that brings the studio down must not fire again
  // when the supervisor starts it a moment later.
  (void)store_flush_now(duties.playout.links.store, Doc::schedule);
  for (const DueEvent& one : due) carry_out(duties, one);
}

}  // namespace solvane
