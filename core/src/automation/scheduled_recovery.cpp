/*
 * Works out at start-up what the schedule last asked for and restores it. The occurrences of the
 * look-back period are replayed in turn, each overriding what came before, which gives one wish
 * for each kind of switch and one for the programme. The switches are restored first, then the
 * programme, with the saved session as the fallback. The scheduler's lock is released before the
 * automation lock is taken, and the switches are worked under neither.
 */
#include <map>

#include "automation/scheduled.h"
#include "logger/logger.h"

namespace solvane {
namespace {

// Eight days, which takes in at least one occurrence of anything that runs weekly.
constexpr UnixMs kLookBackMs = 691'200'000;
/// A programme without a length runs for a day.
constexpr UnixMs kOpenBlockMs = 86'400'000;

/// What the schedule last asked for, by the clock.
struct Wanted {
  std::optional<ScheduleOccurrence> programme;
  double programme_offset = 0;
  // Empty when no such event was found, false when the last one was a stop.
  std::optional<bool> streaming;
  std::optional<bool> recording;
  std::map<std::string, bool> remote_lines;
};

// Relies on the occurrences coming oldest first, since the last one seen wins.
Wanted wanted_by_schedule(const SchedulerState& state, UnixMs now) {
  Wanted wanted;
  for (const ScheduleOccurrence& occurrence :
       schedule_occurrences(state.events, now - kLookBackMs, now)) {
    const Event& event = occurrence.event;
    switch (event.action) {
      case EventAction::stream_start:
      case EventAction::stream_stop:
        wanted.streaming = event.action == EventAction::stream_start;
        break;
      case EventAction::record_start:
      case EventAction::record_stop:
        wanted.recording = event.action == EventAction::record_start;
        break;
      case EventAction::remote_on:
      case EventAction::remote_off:
        for (const std::string& id : schedule_target_ids(event.target)) {
          wanted.remote_lines[id] = event.action == EventAction::remote_on;
        }
        break;
      case EventAction::mic_preset:
        break;
      default: {
        // Widened before the multiplication, so that a long duration cannot overflow an int.
        const UnixMs length =
            event.duration_min == 0 ? kOpenBlockMs : std::int64_t{event.duration_min} * 60'000;
        // One that has not fired yet is the firing pass's to start, not recovery's.
        const bool fired = state.fired.contains(occurrence.key);
        if (event.action != EventAction::stop && event.resume && fired &&
            now < occurrence.at + length) {
          // A fired show of 120 minutes that began at 20:00 is resumed at 20:45 with an offset of
          // 2,700 s; from 22:00 on it is over.
          wanted.programme = occurrence;
          wanted.programme_offset = static_cast<double>(now - occurrence.at) / 1000.0;
        } else {
          // A later programme event cancels the earlier one even if it cannot be resumed itself: a
          // two-hour show does not return after a ten-minute one that cut into it has ended.
          wanted.programme.reset();
        }
      }
    }
  }
  return wanted;
}

// Only switches on: a wish for "off" leaves things as they are.
void restore_switches(ScheduleDuties& duties, const Wanted& wanted) {
  const PlayoutLinks& links = duties.playout.links;
  const ScheduledSwitches& switches = duties.switches;
  if (wanted.streaming == true) {
    log_event(links.notifier.logger, "recovery", "Restoring streaming as scheduled");
    switches.outputs(false, {}, true);
  }
  if (wanted.recording == true) {
    log_event(links.notifier.logger, "recovery", "Restoring recording as scheduled");
    switches.outputs(true, {}, true);
  }
  for (const auto& [id, on] : wanted.remote_lines) {
    if (!on) continue;
    // Held while the line is in use, because `line` points into this document. A line since
    // deleted is skipped.
    const auto remotes = store_view(links.store, Doc::remotes);
    if (const Json* line = json_find_by_id(elements(member(*remotes, "items")), id)) {
      switches.remote_line(*line, true);
    }
  }
  switches.start_auto_outputs();
}

}  // namespace

void automation_recover_scheduled(ScheduleDuties& duties) {
  Playout& playout = duties.playout;
  const PlayoutLinks& links = playout.links;
  const UnixMs now = links.clock.wall();
  const Wanted wanted = wanted_by_schedule(*duties.scheduler.state.lock(), now);
  // Only a plain false turns this off. The switches above the check are restored either way.
  const bool resume = member(*store_view(links.store, Doc::settings), "autoResume") != Json(false);
  restore_switches(duties, wanted);
  if (!resume) {
    // The loaded rundown may still mark items as playing, though nothing is started here.
    automation_settle_orphans(*playout.state.lock());
    return;
  }
  const Json& session = playout.session_at_start;
  const auto automation = playout.state.lock();
  if (wanted.programme) {
    const Event& event = wanted.programme->event;
    const bool all_over = schedule_run_action(*automation, links, event, wanted.programme_offset,
                                              true, duties.show_changed);
    if (!all_over) {
      toast_notify(links.notifier, fmt::format("Resumed scheduled \"{}\" by the clock", event.name),
                   ToastKind::ok);
    } else if (!automation_resume(*automation, links, session)) {
      (void)automation_play_next(*automation, links, "auto", std::nullopt, 0);
    }
  } else if (session.is_object()) {
    // The result is not needed: if the session cannot be resumed, nothing is started.
    automation_resume(*automation, links, session);
  }
  // Comes last, so that an item just put on a deck is found there and keeps its state.
  automation_settle_orphans(*automation);
}

}  // namespace solvane
