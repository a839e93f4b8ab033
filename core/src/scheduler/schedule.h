#pragma once

// The station's schedule: its events, the dated occurrences they expand into and the record of
// which occurrences have fired, so that each fires once and those missed while the studio was off
// are skipped. Every function here is a rule of its arguments; `Scheduler::state` is the lock of
// the tick and of those who change the events, held by the caller around each call. A holder that
// also stores the "schedule" document takes the store's lock inside it, never the other way.
// Whoever only reads the events (a screen, the guide) takes `Scheduler::snapshot` instead, so
// that nothing it builds ever holds up the tick.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/built_once.h"
#include "base/guarded.h"
#include "scheduler/event.h"

namespace solvane {

struct SchedulerState {
  /// In the order in which they were added.
  std::vector<Event> events;
  /// Occurrence key to the instant at which it fired (or was marked as past).
  std::map<std::string, UnixMs, std::less<>> fired;
};

/// The events as they stood at one change, whole. Never changed once published, so any thread
/// reads one without a lock for as long as it holds it.
struct Schedule {
  std::vector<Event> events;
  /// Grows by one with each change: what is built from one version holds while it stands.
  std::uint64_t version = 0;
};

class Scheduler {
 public:
  Scheduler() = default;
  /// Publishes the events of `initial` as the first version.
  explicit Scheduler(SchedulerState initial);

  /// The tick's and the editors': held for a few lines, never while building an answer. Whoever
  /// changes the events under it publishes them before letting it go.
  Guarded<SchedulerState> state;
  /// Taken by those who change the events, one at a time, around reading the last version,
  /// changing a copy and publishing it; the tick never takes it.
  std::mutex editing;

  /// The events as last published. Takes only a lock that is held for copying a pointer.
  std::shared_ptr<const Schedule> snapshot() const;
  /// Makes `events` the next version. Called with `state`'s lock held, so that readers see the
  /// versions in the order of the changes.
  std::shared_ptr<const Schedule> publish(std::vector<Event> events);

  /// The events of a version as JSON text, made once for every screen that boots meanwhile.
  BuiltOnce listing;

 private:
  mutable std::mutex published_lock_;
  std::shared_ptr<const Schedule> published_ = std::make_shared<const Schedule>();
};

/// One event on one local date.
struct ScheduleOccurrence {
  Event event;
  /// "{id}@{%Y-%m-%d}": names it for good, in `fired` and in the calendar feed.
  std::string key;
  UnixMs at = 0;
};

/// An occurrence that has just come due, with how late the pass saw it.
struct DueEvent {
  Event event;
  UnixMs at = 0;
  UnixMs lateness_ms = 0;
};

/// An occurrence fires only while it is at most this old.
inline constexpr UnixMs kFiringWindowMs = 90'000;
/// At the start, what fell in this span before the firing window is marked as past.
inline constexpr UnixMs kMarkedPastMs = 172'800'000;
/// Fired entries older than this go, in a pass that fires something.
inline constexpr UnixMs kFiredKeptMs = 259'200'000;

/// The "schedule" document read back: unreadable events are normalised, an unreadable "fired"
/// map is empty.
SchedulerState scheduler_from_doc(const Json& doc, UnixMs now);
Json scheduler_to_doc(const SchedulerState& state);
/// The document's "fired" member. The tick stores only this member and an edit only "events", so
/// that neither writes over what the other changed, nor waits for the other to write.
Json scheduler_fired_to_json(const SchedulerState& state);

/// The occurrences of the enabled events with `from` <= at <= `to`, by instant; those at the same
/// instant in date and then list order. A local time that the clocks skip is read with the UTC
/// offset in force before the change (02:30 becomes 03:30); a repeated one is the first of two.
std::vector<ScheduleOccurrence> schedule_occurrences(const std::vector<Event>& events, UnixMs from,
                                                     UnixMs to);

/// At the start: records every occurrence from 48 hours to 90 seconds ago as fired, so nothing
/// that was missed while the studio was off fires late.
void scheduler_mark_past_fired(SchedulerState& state, UnixMs now);

/// One firing pass: the occurrences of the last 90 seconds that have not fired are recorded as
/// fired at `now` and given back in order. When any are, old entries are pruned; the caller then
/// stores the document.
std::vector<DueEvent> scheduler_take_due(SchedulerState& state, UnixMs now);

// ---- Operations of the schedule requests ----

/// One row of the calendar per occurrence, hidden ones included.
Json schedule_range_rows(const std::vector<Event>& events, UnixMs from, UnixMs to);
/// Replaces the event with the same id in its place, else appends; gives what was stored.
Event scheduler_upsert_event(SchedulerState& state, const Json& value, UnixMs now);
/// Every event with that id.
void scheduler_remove_event(SchedulerState& state, std::string_view id);
/// How far ahead the schedule is filled: {"until": date or null, "open": repeats without end}.
Json schedule_coverage(const std::vector<Event>& events);

}  // namespace solvane
