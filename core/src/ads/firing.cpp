/*
 * Remembers which breaks have gone out, in a set in memory that decides and in lists by date in
 * the stored document that survive a restart. Seeding copies the document into the set and belongs
 * before the first claim, since a claim asks the set alone. Marking a break claims it first and
 * edits the document only when the claim succeeds. The remaining functions turn a planned break
 * into values for the as-run log.
 */
#include "ads/firing.h"

#include <algorithm>
#include <cmath>

#include "base/numbers.h"
#include "logger/logger.h"
#include "store/store.h"

namespace solvane {
namespace {

constexpr int kFiredDaysKept = 3;
constexpr std::int64_t kMostLateMinutes = 60;

}  // namespace

UnixMs ads_break_at_ms(DateTime local) {
  const LocalMoment moment = from_local(local);
  return moment.skipped ? 0 : moment.instant;
}

void ads_seed_fired(Commercials& ads, const Json& document) {
  const auto fired = ads.fired.lock();
  for (const auto& [date, ids] : members(member(document, "fired"))) {
    for (const Json& id : elements(ids)) {
      if (const auto text = as_text(id)) fired->insert(*text);
    }
  }
}

void ads_store_fired(Store& store, const PlannedBreak& planned, UnixMs now) {
  const std::string key = format_date(planned.date);
  // Dates written year first sort as text, so comparing keys compares dates: on 2025-03-10 the
  // cut-off is 2025-03-07, which stays, while 2025-03-06 goes.
  const std::string cut_off = format_date(local_date(now) - kFiredDaysKept);
  store_edit(store, Doc::ads, [&](Json& ads) {
    Json& fired = ensure_object(ads, "fired");
    for (auto it = fired.begin(); it != fired.end();) {
      it = it.key() < cut_off ? fired.erase(it) : std::next(it);
    }
    if (!fired.contains(key)) fired[key] = Json::array();
    if (!fired[key].is_array()) return;
    // A break aired again is listed once: a list that grew at each airing would grow without end.
    Json::array_t& ids = fired[key].get_ref<Json::array_t&>();
    if (std::ranges::find(ids, Json(planned.id)) == ids.end()) ids.push_back(planned.id);
  });
}

bool ads_mark_fired(Commercials& ads, Store& store, const PlannedBreak& planned, UnixMs now) {
  // The claim has released the set's lock before the store is edited, so the two are not held
  // together here.
  if (!ads_claim_break(ads, planned.id, false)) return false;
  ads_store_fired(store, planned, now);
  return true;
}

bool ads_break_fired(const Commercials& ads, std::string_view id) {
  return ads.fired.lock()->contains(id);
}

// Looks up and inserts under one lock, so one of two simultaneous callers wins. With `again` true,
// an id already present stays and the answer is true.
bool ads_claim_break(Commercials& ads, std::string_view id, bool again) {
  const auto fired = ads.fired.lock();
  if (fired->contains(id) && !again) return false;
  fired->emplace(id);
  return true;
}

std::int64_t ads_late_minutes(const Json& document) {
  const auto stored = as_int(member(document, "lateMinutes"));
  return std::clamp<std::int64_t>(stored.value_or(kDefaultLateMinutes), 0, kMostLateMinutes);
}

Json ads_spot_data(const PlannedBreak& planned, const PlannedSpot& spot) {
  return {{"campaignId", spot.campaign},
          {"clientId", spot.client_id},
          {"breakId", planned.id},
          {"breakAt", ads_break_at_ms(planned)}};
}

std::vector<Json> ads_missed_entries(const PlannedBreak& planned, UnixMs now) {
  const UnixMs at = ads_break_at_ms(planned);
  std::vector<Json> entries;
  for (const PlannedSpot& spot : planned.spots) {
    // A length that is not finite has no JSON number, so "durationSec" becomes null.
    const double length = std::round(spot.length);
    entries.push_back({{"t", at != 0 ? at : now},
                       {"title", spot.title},
                       {"trackId", spot.track_id},
                       {"kind", "advert"},
                       {"source", "ad"},
                       {"status", "missed"},
                       {"durationSec", std::isfinite(length) ? Json(length) : Json()},
                       {"playedSec", 0},
                       {"ad", ads_spot_data(planned, spot)}});
  }
  return entries;
}

std::string ads_minutes_seconds(double seconds) {
  // Rounding comes before the split, so that 59.6 becomes 60 and reads "1:00", not "0:60".
  const auto whole = saturate_cast<std::int64_t>(std::round(seconds));
  return fmt::format("{}:{:02}", whole / 60, std::abs(whole % 60));
}

}  // namespace solvane
