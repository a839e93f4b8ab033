#include "scheduler/schedule.h"

#include <algorithm>

#include "api/boot.h"
#include "api/built_replies.h"
#include "api/method_table.h"
#include "guide/guide.h"
#include "guide/guide_documents.h"
#include "store/store.h"

namespace solvane {
namespace {

constexpr UnixMs kLongestRangeMs = 34'560'000'000;
constexpr UnixMs kDayMs = 86'400'000;
/// Rows of one range at most, counting each enabled event once for each day it spans: a week of
/// 2,000 daily programmes is 14,000. Each row takes some hundreds of bytes while its answer is
/// made, so that one answer stays within tens of megabytes however large the schedule.
constexpr std::size_t kMostRangeRows = 50'000;
constexpr std::int64_t kMostUpcomingHours = 9600;
constexpr std::size_t kMostUpcomingRows = 60;
constexpr std::int64_t kEarliestGuideWeek = -52;
constexpr std::int64_t kLatestGuideWeek = 104;

/// Applies a change, stores the document and tells every screen, which gets the new list before
/// the caller's reply. The change is made on a copy of the published events, and stored (only the
/// events: the tick stores what has fired), before it replaces the schedule; the tick's lock is
/// held only to swap the events in. The versions before are let go after every lock.
template <class Change>
auto change_schedule(Call& call, Change change) {
  Scheduler& scheduler = *call.app.scheduler;
  const std::lock_guard turn(scheduler.editing);
  const std::shared_ptr<const Schedule> before = scheduler.snapshot();
  SchedulerState changed{.events = before->events, .fired = {}};
  auto outcome = change(changed);
  const Json listed = events_to_json(changed.events);
  store_put(*call.app.doc_store, Doc::schedule, "events", listed);
  std::vector<Event> published = changed.events;
  {
    const auto state = scheduler.state.lock();
    std::swap(state->events, changed.events);
    scheduler.publish(std::move(published));
  }
  emit_event(call.app.event_bus, "schedule", listed);
  return outcome;
}

/// The events as published: what is built from them holds no lock that the tick takes.
std::shared_ptr<const Schedule> published(const Call& call) {
  return call.app.scheduler->snapshot();
}

}  // namespace

namespace {

/// The week that "guide:week" asks for: the same document as the public port's, built once for
/// each change and shared.
GuideAsk week_asked(const Json& params) {
  return {.form = GuideForm::week,
          .week = std::clamp<std::int64_t>(as_int(member(params, "offset")).value_or(0),
                                           kEarliestGuideWeek, kLatestGuideWeek)};
}

}  // namespace

void guide_week(AppState& app, const Json& params, const std::string& asker,
                std::function<void(http::SharedBytes)> done) {
  app.guides->get(app.scheduler->snapshot(), week_asked(params), unix_now(), app.sent_budget, asker,
                  std::move(done));
}

void add_schedule_methods(MethodTable& methods) {
  // The boot's listing, shared; the screen socket answers it itself, without a thread.
  methods.add("schedule:list", [](Call& call) -> Reply {
    http::SharedBytes listing = schedule_listing(call.app);
    if (!listing) return Failure(std::string(kNoRoomForListings));
    return prepared_reply(std::move(listing));
  });

  methods.add("schedule:range", [](Call& call) -> Reply {
    const UnixMs from = as_int(call["from"]).value_or(0);
    UnixMs to = as_int(call["to"]).value_or(from);
    // Far enough for any calendar, and the sum cannot overflow once `to` is below it.
    if (from <= std::numeric_limits<UnixMs>::max() - kLongestRangeMs) {
      to = std::min(to, from + kLongestRangeMs);
    }
    const auto schedule = published(call);
    const auto enabled = static_cast<std::size_t>(
        std::ranges::count_if(schedule->events, [](const Event& event) { return event.enabled; }));
    const auto whole_days = to < from ? 0 : static_cast<std::size_t>((to - from) / kDayMs);
    // The partial days at both ends count too.
    const std::size_t most_rows = enabled * (whole_days + 2);
    if (most_rows > kMostRangeRows) {
      return fail(
          "The schedule holds too many programmes to show {} days at once; ask for a "
          "shorter range",
          whole_days);
    }
    return built_reply(call, most_rows * kBytesPerBuiltRow,
                       [&] { return json_dump(schedule_range_rows(schedule->events, from, to)); });
  });

  methods.add("schedule:upcoming", [](Call& call) -> Reply {
    const std::int64_t hours =
        std::clamp<std::int64_t>(as_int(call["hours"]).value_or(48), 1, kMostUpcomingHours);
    const UnixMs now = unix_now();
    Json rows = schedule_range_rows(published(call)->events, now, now + hours * 3'600'000);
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

  methods.add("schedule:coverage",
              [](Call& call) -> Reply { return schedule_coverage(published(call)->events); });

  // The screen socket answers it itself, without a thread (`guide_week`); this serves other
  // callers.
  methods.add("guide:week", [](Call& call) -> Reply {
    http::SharedBytes week = call.app.guides->get(published(call), week_asked(call.params),
                                                  unix_now(), call.app.sent_budget);
    if (!week) return Failure(std::string(kNoRoomForGuide));
    return prepared_reply(std::move(week));
  });
}

}  // namespace solvane
