#include "scheduler/schedule.h"

#include <algorithm>

#include "api/method_table.h"
#include "guide/guide.h"
#include "store/store.h"

namespace solvane {
namespace {

constexpr UnixMs kLongestRangeMs = 34'560'000'000;
constexpr std::int64_t kMostUpcomingHours = 9600;
constexpr std::size_t kMostUpcomingRows = 60;
constexpr std::int64_t kEarliestGuideWeek = -52;
constexpr std::int64_t kLatestGuideWeek = 104;

/// Applies a change, stores the document and tells every screen, which gets the new list before
/// the caller's reply. The change is made on a copy, which replaces the schedule only once the
/// store has taken it.
template <class Change>
auto change_schedule(Call& call, Change change) {
  Scheduler& scheduler = *call.app.scheduler;
  auto result = [&] {
    const auto state = scheduler.state.lock();
    SchedulerState changed = *state;
    auto outcome = change(changed);
    store_put(*call.app.doc_store, Doc::schedule, scheduler_to_doc(changed));
    *state = std::move(changed);
    return outcome;
  }();
  emit_event(call.app.event_bus, "schedule", events_to_json(scheduler.state.lock()->events));
  return result;
}

}  // namespace

void add_schedule_methods(MethodTable& methods) {
  methods.add("schedule:list", [](Call& call) -> Reply {
    return events_to_json(call.app.scheduler->state.lock()->events);
  });

  methods.add("schedule:range", [](Call& call) -> Reply {
    const UnixMs from = as_int(call["from"]).value_or(0);
    UnixMs to = as_int(call["to"]).value_or(from);
    // Far enough for any calendar, and the sum cannot overflow once `to` is below it.
    if (from <= std::numeric_limits<UnixMs>::max() - kLongestRangeMs) {
      to = std::min(to, from + kLongestRangeMs);
    }
    return schedule_range_rows(call.app.scheduler->state.lock()->events, from, to);
  });

  methods.add("schedule:upcoming", [](Call& call) -> Reply {
    const std::int64_t hours =
        std::clamp<std::int64_t>(as_int(call["hours"]).value_or(48), 1, kMostUpcomingHours);
    const UnixMs now = unix_now();
    Json rows =
        schedule_range_rows(call.app.scheduler->state.lock()->events, now, now + hours * 3'600'000);
    if (rows.size() > kMostUpcomingRows) {
      rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kMostUpcomingRows), rows.end());
    }
    return rows;
  });

  methods.add("schedule:upsert", [](Call& call) -> Reply {
    return event_to_json(change_schedule(call, [&](SchedulerState& state) {
      return scheduler_upsert_event(state, call.params, unix_now());
    }));
  });

  methods.add("schedule:remove", [](Call& call) -> Reply {
    change_schedule(call, [&](SchedulerState& state) {
      scheduler_remove_event(state, call.text("id"));
      return true;
    });
    return true;
  });

  methods.add("schedule:coverage", [](Call& call) -> Reply {
    return schedule_coverage(call.app.scheduler->state.lock()->events);
  });

  methods.add("guide:week", [](Call& call) -> Reply {
    const std::int64_t offset = std::clamp<std::int64_t>(as_int(call["offset"]).value_or(0),
                                                         kEarliestGuideWeek, kLatestGuideWeek);
    return guide_week(call.app.scheduler->state.lock()->events, offset, unix_now());
  });
}

}  // namespace solvane
