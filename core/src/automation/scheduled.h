#pragma once

// What the schedule does to the station: the programme actions of its events on the rundown,
// the firing pass of the automation tick and the recovery at start-up of what should be on air.
//
// Locks are taken one at a time: the scheduler's (with the store's inside it) only for the
// bookkeeping, then the automation lock for a programme action. No action runs under the
// scheduler's lock, so a screen editing the schedule never waits for one.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/automation.h"
#include "scheduler/schedule.h"

namespace solvane {

/// What scheduled events switch besides the programme: streaming and recording outputs, the
/// session recorder, remote contributor lines and microphone presets. The studio plugs in the
/// module that owns each, so that the schedule need not know them.
struct ScheduledSwitches {
  /// Starts or stops the listed outputs of one kind; with no ids every one of that kind (for a
  /// start, every enabled one).
  std::function<void(bool recording_outputs, const std::vector<std::string>& ids, bool start)>
      outputs;
  /// Starts or stops a remote line: its record from the "remotes" document.
  std::function<void(const Json& line, bool on)> remote_line;
  std::function<bool()> recording_runs;
  /// Starts the session recorder for a show, stopping by itself at `stop`.
  std::function<Result<>(const std::string& name, const std::string& host,
                         std::optional<UnixMs> stop)>
      start_recording;
  /// The outputs marked to start by themselves, at start-up.
  std::function<void()> start_auto_outputs;
  /// Gives every microphone strip the preset of that name.
  std::function<void(const std::string& preset)> mic_preset;
};

/// A new show is on: what now playing announces.
using ShowChanged = std::function<void(std::string_view show)>;

/// Everything the schedule's duties work with, given when the studio is put together.
struct ScheduleDuties {
  Scheduler& scheduler;
  Playout& playout;
  ScheduledSwitches switches;
  ShowChanged show_changed;
};

/// Carries out a programme action ("stop", "track", "category", "playlist", "autodj",
/// "live_show") with its timing. A late start joins the show in progress: the items that would
/// have ended are dropped and the first left starts at its offset. `resume` (start-up recovery)
/// starts at once in any timing and replaces the copies of the items that the saved rundown still
/// holds. True only under `resume` when every item would already have ended. Under the
/// automation lock.
bool schedule_run_action(Automation& automation, const PlayoutLinks& links, const Event& event,
                         double lateness_seconds, bool resume, const ShowChanged& show_changed);

/// The items of a target list: `target` split at ",", empty pieces dropped, blanks kept.
std::vector<std::string> schedule_target_ids(std::string_view target);

/// At the start of the automation thread, before recovery: the past is marked as fired and
/// stored.
void schedule_mark_past(ScheduleDuties& duties);

/// The tick's firing pass, every 0.5 s: fires each occurrence of the last 90 seconds once.
void schedule_fire_due(ScheduleDuties& duties);

/// Start-up recovery, once, with no lock held: the streams, recordings and remote lines that the
/// schedule had switched on, the outputs that start by themselves, and the programme: the show
/// that should be on air by the clock, else the saved rundown (unless "autoResume" is false).
void automation_recover_scheduled(ScheduleDuties& duties);

}  // namespace solvane
