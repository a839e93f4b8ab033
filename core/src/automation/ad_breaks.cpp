/*
 * Brings commercial breaks to air through the rundown, where a note and the spots go in ahead of
 * the next playable item. The periodic pass walks today's plan, marks each due break as fired, and
 * then airs it or logs it as missed. The mark comes first because it settles who handles the
 * break. `ads_air_break` does not set it, so its caller must have done so.
 */
#include "automation/ad_breaks.h"

#include <cmath>

#include "ads/firing.h"
#include "logger/logger.h"

namespace solvane {
namespace {

/// How fast a hard break fades out what it interrupts.
constexpr float kHardBreakFade = 1.2F;

Item break_note(const PlannedBreak& planned) {
  double total = 0;
  for (const PlannedSpot& spot : planned.spots) total += spot.length;
  return Item{.uid = rundown_new_uid(),
              .type = "note",
              .text = fmt::format("AD BREAK {} · {} spot(s) · {}", format_clock_time(planned.time),
                                  planned.spots.size(), ads_minutes_seconds(total)),
              .state = "queued",
              .source = "ads"};
}

}  // namespace

void ads_air_break(Playout& playout, const PlannedBreak& planned, std::string_view source) {
  std::vector<Item> items{break_note(planned)};
  for (const PlannedSpot& spot : planned.spots) {
    Item item = rundown_item_from_json({{"trackId", spot.track_id}, {"source", source}});
    item.ad = ads_spot_data(planned, spot);
    items.push_back(std::move(item));
  }
  const PlayoutLinks& links = playout.links;
  {
    const auto automation = playout.state.lock();
    // Found and used under one lock, so that the rundown cannot shift in between. With nothing
    // playable left, the break goes to the end.
    const std::size_t at = rundown_next_playable(*automation).value_or(automation->rundown.size());
    rundown_insert_items(*automation, std::move(items), at);
    // The break now stands ahead of whatever was next, so playing the next item starts its first
    // spot. A break that is not hard waits while a deck is current, and outside "auto" every break
    // just stays queued.
    if (automation->mode == "auto" && planned.timing == "hard") {
      (void)automation_play_next(*automation, links, "ad", kHardBreakFade, 0);
    } else if (automation->mode == "auto" && !automation->current_deck) {
      (void)automation_play_next(*automation, links, "ad", std::nullopt, 0);
    }
  }
  // The break is stored as fired already: a crash before the next periodic save would lose its
  // spots, neither aired nor missed.
  playout_save_session_now(playout);
  toast_notify(links.notifier,
               fmt::format("Commercial break {} queued — {} spot(s)",
                           format_clock_time(planned.time), planned.spots.size()),
               ToastKind::info);
  links.notifier.changed = true;
}

void ads_air_due_breaks(Playout& playout, Commercials& ads) {
  const PlayoutLinks& links = playout.links;
  // Read once, so that the plan, the due test and the lateness all refer to the same moment.
  const UnixMs now = links.clock.wall();
  const DateTime local_now = to_local(now);
  const std::int64_t late_limit = ads_late_minutes(*store_view(links.store, Doc::ads));
  for (const PlannedBreak& planned : ads_today_plan(ads, links.store, links.library, now)) {
    const DateTime due = planned.local_time();
    if (due > local_now) continue;
    // A screen may fire the same break by hand at this moment: whoever marks it first airs it.
    if (!ads_mark_fired(ads, links.store, planned, now)) continue;
    // Whole minutes, rounded down: with a limit of 5, a break that is 5 minutes 59 seconds late
    // still airs.
    const std::int64_t late_minutes = (local_now - due) / 60;
    if (late_minutes <= late_limit) {
      ads_air_break(playout, planned, "ad");
      continue;
    }
    // The break already counts as fired, so the next pass does not log it again.
    for (const Json& entry : ads_missed_entries(planned, now)) {
      record_asrun(links.notifier.logger, entry);
    }
    toast_notify(links.notifier,
                 fmt::format("Commercial break {} was missed (studio was off)",
                             format_clock_time(planned.time)),
                 ToastKind::warn);
  }
}

}  // namespace solvane
