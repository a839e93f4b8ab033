/*
 * Expands repeating events into dated occurrences and decides which of them fire.
 * schedule_occurrences does the expansion for both the firing functions and the range listing;
 * state.fired remembers handled occurrences by key, so that scheduler_take_due does not give the
 * same one out again. A Scheduler keeps the working state behind its lock and, apart from it, a
 * versioned snapshot for readers. The functions that change a SchedulerState do not publish, so a
 * changed event list reaches snapshot() only through a later publish.
 */
#include "scheduler/schedule.h"

#include <algorithm>

#include "base/local_time.h"

namespace solvane {
namespace {

/// What the expansion needs of an event, worked out once per call rather than once per date.
struct Rule {
  const Event* event;
  std::int64_t seconds;
  /// Day of the month of the start, for "monthly"; 0 when the start does not read.
  unsigned month_day;
  /// Bit w set for weekday w (0 = Sunday).
  unsigned weekdays;
};

std::vector<Rule> rules_of(const std::vector<Event>& events) {
  std::vector<Rule> rules;
  for (const Event& event : events) {
    if (!event.enabled) continue;
    const auto seconds = parse_clock_time(event.time);
    if (!seconds) continue;
    const auto start = parse_date(event.start_date);
    unsigned weekdays = 0;
    // Days 1 and 3 give 2 | 8 = 10. A day above 31 would make the shift undefined; normalised
    // events hold only 0 to 6.
    for (const std::uint32_t day : event.days) weekdays |= 1U << day;
    rules.push_back({&event, *seconds, start ? static_cast<unsigned>(start->day()) : 0U, weekdays});
  }
  return rules;
}

bool occurs_on(const Rule& rule, const Date& day, std::string_view date_text, unsigned weekday) {
  const Event& event = *rule.event;
  if (date_text < event.start_date) return false;
  if (!event.end_date.empty() && date_text > event.end_date) return false;
  switch (event.repeat) {
    case Repeat::once:
      return date_text == event.start_date;
    case Repeat::daily:
      return true;
    case Repeat::weekly:
      return (rule.weekdays & (1U << weekday)) != 0;
    case Repeat::monthly:
      // A start on the 31st skips the months without that day instead of moving to their last one.
      return rule.month_day != 0 && static_cast<unsigned>(day.day()) == rule.month_day;
    case Repeat::weekdays:
      return weekday >= 1 && weekday <= 5;
    case Repeat::weekends:
      return weekday == 0 || weekday == 6;
  }
  return false;
}

/// The studio's local date of an instant; 1970-01-01 for one beyond the calendar.
Date date_of(UnixMs instant) {
  const Date day = local_date(instant);
  if (day.year() < 0 || day.year() > 9999) return Date(1970, 1, 1);
  return day;
}

}  // namespace

Scheduler::Scheduler(SchedulerState initial) {
  // The events are copied here, before the next statement moves them away. publish counts on from
  // the version it replaces, so published_ must already point at a schedule.
  publish(initial.events);
  *state.lock() = std::move(initial);
}

std::shared_ptr<const Schedule> Scheduler::snapshot() const {
  const std::lock_guard lock(published_lock_);
  return published_;
}

std::shared_ptr<const Schedule> Scheduler::publish(std::vector<Event> events) {
  // The copy of the events is made before the pointer's lock, which is held only to swap it.
  auto next = std::make_shared<Schedule>(Schedule{std::move(events), 0});
  const std::lock_guard lock(published_lock_);
  // Numbered under the lock, so two publishes at the same time cannot take the same version.
  next->version = published_->version + 1;
  published_ = next;
  return next;
}

std::vector<ScheduleOccurrence> schedule_occurrences(const std::vector<Event>& events, UnixMs from,
                                                     UnixMs to) {
  std::vector<ScheduleOccurrence> found;
  if (to < from) return found;
  const std::vector<Rule> rules = rules_of(events);
  const Date last = date_of(to);
  for (Date day = date_of(from); day <= last; ++day) {
    const std::string date_text = format_date(day);
    // cctz counts from Monday = 0, so Sunday becomes (6 + 1) % 7 = 0 and Monday 1, as in the
    // events' days.
    const auto weekday = static_cast<unsigned>((static_cast<int>(cctz::get_weekday(day)) + 1) % 7);
    for (const Rule& rule : rules) {
      if (!occurs_on(rule, day, date_text, weekday)) continue;
      // The seconds are added to the local date and time, not to an instant, so an event at 08:00
      // stays at 08:00 on a day when the clocks change.
      const UnixMs at = from_local(DateTime(day) + rule.seconds).instant;
      // The loop covers whole days, so the first and the last can yield instants outside the
      // range; both ends of it are included.
      if (at < from || at > to) continue;
      // The key names the date but not the time: an event that has fired and is then moved to
      // later the same day keeps its key and does not fire again.
      found.push_back({*rule.event, rule.event->id + "@" + date_text, at});
    }
  }
  std::ranges::stable_sort(found, {}, &ScheduleOccurrence::at);
  return found;
}

SchedulerState scheduler_from_doc(const Json& doc, UnixMs now) {
  SchedulerState state;
  for (const Json& stored : elements(member(doc, "events"))) {
    state.events.push_back(event_from_json(stored, now));
  }
  // An entry that does not read is left out rather than taking the whole map with it, which
  // would let its neighbours fire again.
  for (const auto& [key, value] : members(member(doc, "fired"))) {
    if (const auto at = as_int(value)) state.fired.emplace(key, *at);
  }
  return state;
}

Json scheduler_to_doc(const SchedulerState& state) {
  return {{"events", events_to_json(state.events)}, {"fired", scheduler_fired_to_json(state)}};
}

Json scheduler_fired_to_json(const SchedulerState& state) {
  Json fired = Json::object();
  for (const auto& [key, at] : state.fired) fired[key] = at;
  return fired;
}

// The range ends where the window of scheduler_take_due begins for the same now, so newer
// occurrences are left for it to fire.
void scheduler_mark_past_fired(SchedulerState& state, UnixMs now) {
  for (const ScheduleOccurrence& past :
       schedule_occurrences(state.events, now - kMarkedPastMs, now - kFiringWindowMs)) {
    state.fired.insert_or_assign(past.key, past.at);
  }
}

std::vector<DueEvent> scheduler_take_due(SchedulerState& state, UnixMs now) {
  std::vector<DueEvent> due;
  for (ScheduleOccurrence& occurrence :
       schedule_occurrences(state.events, now - kFiringWindowMs, now)) {
    if (!state.fired.emplace(occurrence.key, now).second) continue;
    due.push_back({std::move(occurrence.event), occurrence.at, now - occurrence.at});
  }
  if (!due.empty()) {
    // Entries added by this call carry now and stay. kFiredKeptMs must be no shorter than
    // kFiringWindowMs, or a key could go while its occurrence can still fall due.
    std::erase_if(state.fired,
                  [&](const auto& entry) { return entry.second < now - kFiredKeptMs; });
  }
  return due;
}

Json schedule_range_rows(const std::vector<Event>& events, UnixMs from, UnixMs to) {
  Json rows = Json::array();
  for (const ScheduleOccurrence& occurrence : schedule_occurrences(events, from, to)) {
    const Event& event = occurrence.event;
    rows.push_back({{"id", event.id},
                    {"name", event.name},
                    {"action", kEventActionNames[event.action]},
                    {"at", occurrence.at},
                    {"color", event.color},
                    {"durationMin", event.duration_min},
                    {"mode", kTimingNames[event.mode]},
                    {"host", event.host}});
  }
  return rows;
}

// Replaces the whole event: a field that is not sent takes its default, not the stored value. A
// value without a usable id is added as a new event.
Event scheduler_upsert_event(SchedulerState& state, const Json& value, UnixMs now) {
  Event event = event_from_json(value, now);
  const auto stored = std::ranges::find(state.events, event.id, &Event::id);
  if (stored != state.events.end()) {
    *stored = event;
  } else {
    state.events.push_back(event);
  }
  return event;
}

void scheduler_remove_event(SchedulerState& state, std::string_view id) {
  std::erase_if(state.events, [&](const Event& event) { return event.id == id; });
}

Json schedule_coverage(const std::vector<Event>& events) {
  bool any = false;
  bool open = false;
  std::string until;
  for (const Event& event : events) {
    if (!event.enabled) continue;
    any = true;
    const bool once = event.repeat == Repeat::once;
    if (!once && event.end_date.empty()) open = true;
    // An empty end sorts below any date, so an endless event marks the result open without
    // lowering the date found so far.
    until = std::max(until, once ? event.start_date : event.end_date);
  }
  if (!any) return {{"until", nullptr}, {"open", false}};
  return {{"until", until.empty() ? Json(nullptr) : Json(until)}, {"open", open}};
}

}  // namespace solvane
