/*
 * Builds one date's plan in passes over a single list of breaks. The clock's breaks come first,
 * still empty; then the campaigns that run that day book one after another, lower priority numbers
 * first, each seeing what the earlier ones left. Spots are ordered and empty breaks dropped only
 * after the last booking. Until then the list stays in time order with one break per time, which
 * both ways of booking rely on. Today's plan is cached and rebuilt when the date or the library's
 * revision changes or the plan was dropped.
 */
#include "ads/plan.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "library/library.h"
#include "store/store.h"

namespace solvane {
namespace {

constexpr std::uint64_t kRotationStart = 0x14650FB0739D0383;
constexpr std::uint64_t kFnvPrime = 0x100000001B3;
constexpr double kDefaultMaxSec = 180;
constexpr double kBookedMaxSec = 600;
/// A spot may make a break this much longer than its limit and still count as fitting.
constexpr double kFitTolerance = 0.5;
constexpr int kNearestBreakMinutes = 3;
constexpr std::int64_t kDefaultPriority = 5;
/// A day's airings of one campaign that are tried, whatever a document asks: the studio stores at
/// most 96, and a hand-edited document must not keep the planner, and with it the tick, busy.
constexpr std::uint64_t kMostAiringsTried = 1440;

std::int64_t priority_of(const Json& campaign) {
  return as_int(member(campaign, "priority")).value_or(kDefaultPriority);
}

bool books_by_times(const Json& campaign) { return text_at(campaign, "mode") == "times"; }

int minute_of_day(const PlannedBreak& planned) { return planned.time.minutes(); }

std::string compact_date(Date day) { return format_civil(day, "%E4Y%m%d"); }

/// What a campaign books with on one date.
struct CampaignDay {
  // A reference into the document, which has to outlive this value.
  const Json& record;
  std::vector<std::string> spots;
  std::string id;
  std::string client_id;
  std::uint64_t days_since_start = 0;
  // The number the document asks for, without the cap on tries, because spacing and rotation are
  // worked out from all of it.
  std::uint64_t airings = 0;
  std::int64_t priority = kDefaultPriority;
};

CampaignDay campaign_day(const Json& record, Date day) {
  CampaignDay campaign{.record = record};
  for (const Json& spot : elements(member(record, "spots"))) {
    if (const auto text = as_text(spot)) campaign.spots.push_back(*text);
  }
  campaign.id = text_at(record, "id");
  campaign.client_id = text_at(record, "clientId");
  const Date start = ads_read_date(text_at(record, "start")).value_or(day);
  if (day > start) campaign.days_since_start = static_cast<std::uint64_t>(day - start);
  if (books_by_times(record)) {
    // Unreadable times count too, so that the number matches the positions book_times passes to
    // pick_spot.
    campaign.airings = elements(member(record, "times")).size();
  } else {
    campaign.airings = as_uint(member(record, "perDay")).value_or(1);
  }
  campaign.priority = priority_of(record);
  return campaign;
}

// Chooses the spot for airing `k` of the day, counted from 0. Nothing comes back when the campaign
// has no spots or the chosen one is not found; no other spot is tried in its place.
std::optional<PlannedSpot> pick_spot(const CampaignDay& campaign, std::uint64_t k, Date day,
                                     const TrackLookup& find_track) {
  if (campaign.spots.empty()) return std::nullopt;
  const std::uint64_t count = campaign.spots.size();
  std::uint64_t index = 0;
  if (text_at(campaign.record, "rotation") == "random") {
    // Hashing the date, campaign and airing gives the same choice whenever the plan is rebuilt,
    // which a drawn number would not.
    index = ads_rotation_hash(fmt::format("{}{}{}", format_date(day), campaign.id, k)) % count;
  } else {
    // Carries on where the previous calendar day stopped. With 3 spots and 2 airings a day, the
    // first day takes 0 and 1, the second 2 and 0, the third 1 and 2.
    index = (k + campaign.airings * campaign.days_since_start) % count;
  }
  const auto track = find_track(campaign.spots[index]);
  if (!track) return std::nullopt;
  const double playable = track->duration - track->cue_in;
  return PlannedSpot{.campaign = campaign.id,
                     .client_id = campaign.client_id,
                     .track_id = track->id,
                     .title = track->title,
                     .length = playable > 1 ? playable : 1,
                     .priority = campaign.priority};
}

double booked_seconds(const PlannedBreak& planned) {
  double total = 0;
  for (const PlannedSpot& spot : planned.spots) total += spot.length;
  return total;
}

bool holds_campaign(const PlannedBreak& planned, const std::string& campaign) {
  return std::ranges::any_of(planned.spots,
                             [&](const PlannedSpot& spot) { return spot.campaign == campaign; });
}

/// The breaks of the clock on one date, one per time.
DayPlan clock_breaks(const Json& ads, Date day, int weekday) {
  DayPlan plan;
  for (const Json& entry : elements(member(ads, "breaks"))) {
    if (!ads_days_admit(member(entry, "days"), weekday)) continue;
    const auto minute = as_uint(member(entry, "minute"));
    const Json& hours = member(entry, "hours");
    if (!minute || *minute > 59 || !hours.is_array()) continue;
    const auto max_sec = as_number(member(entry, "maxSec"));
    for (const Json& hour_value : elements(hours)) {
      const auto hour = as_uint(hour_value);
      if (!hour || *hour > 23) continue;
      const ClockTime time{static_cast<int>(*hour), static_cast<int>(*minute)};
      plan.push_back({.id = fmt::format("{}-{:02}{:02}", compact_date(day), time.hour, time.minute),
                      .name = text_at(entry, "name"),
                      .timing = text_at(entry, "timing", "soft"),
                      .max_sec = max_sec.value_or(kDefaultMaxSec),
                      .date = day,
                      .time = time});
    }
  }
  // The sort is stable and unique keeps the first of each run, so of two clock entries naming one
  // time, the earlier in the document sets the name, timing and limit.
  std::ranges::stable_sort(plan, {}, minute_of_day);
  const auto same_time = [](const PlannedBreak& a, const PlannedBreak& b) {
    return a.time == b.time;
  };
  plan.erase(std::unique(plan.begin(), plan.end(), same_time), plan.end());
  return plan;
}

/// Spreads a campaign's airings evenly over the breaks of its daily window.
void book_per_day(DayPlan& plan, const CampaignDay& campaign, Date day,
                  const TrackLookup& find_track) {
  const auto from = ads_read_clock_time(text_at(campaign.record, "from")).value_or(ClockTime{0, 0});
  const auto to = ads_read_clock_time(text_at(campaign.record, "to")).value_or(ClockTime{23, 59});
  std::vector<std::size_t> eligible;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const int at = plan[i].time.minutes();
    if (from.minutes() <= at && at <= to.minutes()) eligible.push_back(i);
  }
  const std::size_t n = eligible.size();
  if (n == 0) return;
  std::vector<bool> used(n, false);
  std::size_t used_count = 0;
  // Only this booking adds spots of this id while it runs, so what holds it is known up front.
  std::vector<bool> holds(n, false);
  for (std::size_t c = 0; c < n; ++c) holds[c] = holds_campaign(plan[eligible[c]], campaign.id);
  const auto airings = static_cast<double>(campaign.airings);
  // Once every eligible break has had an airing no further one can be booked.
  const std::uint64_t tried = std::min(campaign.airings, kMostAiringsTried);
  for (std::uint64_t k = 0; k < tried && used_count < n; ++k) {
    // Aims at the middle of each of `airings` equal shares of the window: 3 airings over 6 breaks
    // aim at positions 1, 3 and 5. With no airings the loop does not run, so nothing is divided by
    // zero.
    const double ideal =
        std::floor((static_cast<double>(k) + 0.5) * static_cast<double>(n) / airings);
    const auto p = static_cast<std::int64_t>(std::clamp(ideal, 0.0, static_cast<double>(n - 1)));
    std::vector<std::size_t> candidates;
    candidates.reserve(n);
    // Lists positions outward from the aim, earlier side first: from 3 among 6 the order is 3, 2,
    // 4, 1, 5, 0. Positions outside the list are left out.
    for (std::size_t i = 0; i < n; ++i) {
      const auto half = static_cast<std::int64_t>((i + 1) / 2);
      const std::int64_t c = i % 2 == 0 ? p + half : p - half;
      if (c >= 0 && c < static_cast<std::int64_t>(n)) {
        candidates.push_back(static_cast<std::size_t>(c));
      }
    }
    const auto spot = pick_spot(campaign, k, day, find_track);
    // A spot that cannot be found ends this campaign's booking for the day; airings already booked
    // stay.
    if (!spot) return;
    const auto fits = [&](std::size_t c) {
      const PlannedBreak& target = plan[eligible[c]];
      return booked_seconds(target) + spot->length <= target.max_sec + kFitTolerance;
    };
    const auto free = [&](std::size_t c) { return !used[c] && !holds[c]; };
    // Three searches in the same order, each less strict: a break without this campaign and with
    // room, then one without it even if the spot overruns the limit, then one this booking has not
    // used though it already holds the campaign's id.
    auto chosen =
        std::ranges::find_if(candidates, [&](std::size_t c) { return free(c) && fits(c); });
    if (chosen == candidates.end()) chosen = std::ranges::find_if(candidates, free);
    if (chosen == candidates.end()) {
      chosen = std::ranges::find_if(candidates, [&](std::size_t c) { return !used[c]; });
    }
    if (chosen == candidates.end()) continue;
    used[*chosen] = true;
    holds[*chosen] = true;
    ++used_count;
    plan[eligible[*chosen]].spots.push_back(*spot);
  }
}

/// The nearest break within three minutes of a time, the earlier of two equally near.
PlannedBreak* nearest_break(DayPlan& plan, ClockTime target) {
  PlannedBreak* nearest = nullptr;
  // One more than the reach, so the strict comparison admits 0 to 3 minutes and keeps the earlier
  // break on a tie: for 10:00, 09:58 wins over 10:02.
  int best = kNearestBreakMinutes + 1;
  for (PlannedBreak& planned : plan) {
    const int distance = std::abs(planned.time.minutes() - target.minutes());
    if (distance < best) {
      best = distance;
      nearest = &planned;
    }
  }
  return nearest;
}

/// Puts each airing at its clock time: into the nearest break, or into a break of its own.
void book_times(DayPlan& plan, const CampaignDay& campaign, Date day,
                const TrackLookup& find_track) {
  const bool exact = bool_at(campaign.record, "exact");
  const auto& times = elements(member(campaign.record, "times"));
  for (std::uint64_t k = 0; k < times.size(); ++k) {
    const auto text = as_text(times[k]);
    const auto target = text ? ads_read_clock_time(*text) : std::nullopt;
    if (!target) continue;
    auto spot = pick_spot(campaign, k, day, find_track);
    if (!spot) continue;
    // Breaks inserted by earlier bookings count as well. The pointer leads into the plan and is
    // void after the insert below.
    PlannedBreak* near = nearest_break(plan, *target);
    if (near && exact && near->time == *target) near->timing = "hard";
    // An exact booking joins only a break at its very minute: 10:15 beside a break at 10:14 gets
    // its own. Joining does not check the break's limit.
    if (near && (!exact || near->time == *target)) {
      near->spots.push_back(std::move(*spot));
      continue;
    }
    // Reached only when no break stands at this minute, as that one would have been nearest and
    // joined; times and ids therefore stay unique.
    PlannedBreak booked{
        .id = fmt::format("{}-{:02}{:02}x", compact_date(day), target->hour, target->minute),
        .name = "Booked spot",
        .timing = exact ? "hard" : "soft",
        .max_sec = kBookedMaxSec,
        .date = day,
        .time = *target};
    booked.spots.push_back(std::move(*spot));
    const auto at = std::ranges::upper_bound(plan, target->minutes(), {}, minute_of_day);
    plan.insert(at, std::move(booked));
  }
}

}  // namespace

std::uint64_t ads_rotation_hash(std::string_view text) {
  std::uint64_t hash = kRotationStart;
  for (const char c : text) {
    // Where char is signed, a byte above 127 would otherwise be negative and flip the high bits of
    // the hash too.
    hash ^= static_cast<unsigned char>(c);
    hash *= kFnvPrime;
  }
  return hash;
}

bool ads_campaign_filter(const Json& campaign, Date day, int weekday) {
  if (!campaign.is_object() || as_bool(member(campaign, "active")) == false) return false;
  if (elements(member(campaign, "spots")).empty()) return false;
  const auto start = ads_read_date(text_at(campaign, "start"));
  const auto end = ads_read_date(text_at(campaign, "end"));
  // A campaign needs two readable dates to run, and its first and last day both count.
  if (!start || !end || day < *start || *end < day) return false;
  return ads_days_admit(member(campaign, "days"), weekday);
}

bool ads_campaign_order(const Json& first, const Json& second) {
  const auto a = priority_of(first);
  const auto b = priority_of(second);
  if (a != b) return a < b;
  // Breaks added by times bookings are thus open to per-day campaigns of the same priority. Two of
  // one kind compare as equal, and the stable sort keeps their document order.
  return books_by_times(first) && !books_by_times(second);
}

DayPlan ads_build_day_plan(const Json& ads, Date day, const TrackLookup& find_track) {
  const int weekday = ads_weekday(day);
  DayPlan plan = clock_breaks(ads, day, weekday);
  std::vector<const Json*> campaigns;
  for (const Json& campaign : elements(member(ads, "campaigns"))) {
    if (ads_campaign_filter(campaign, day, weekday)) campaigns.push_back(&campaign);
  }
  std::ranges::stable_sort(campaigns,
                           [](const Json* a, const Json* b) { return ads_campaign_order(*a, *b); });
  for (const Json* record : campaigns) {
    const CampaignDay campaign = campaign_day(*record, day);
    if (books_by_times(*record)) {
      book_times(plan, campaign, day, find_track);
    } else {
      book_per_day(plan, campaign, day, find_track);
    }
  }
  for (PlannedBreak& planned : plan) {
    std::ranges::stable_sort(planned.spots, {}, &PlannedSpot::priority);
  }
  // This waits until the end because an empty break is still a place to book.
  std::erase_if(plan, [](const PlannedBreak& planned) { return planned.spots.empty(); });
  return plan;
}

DayPlan ads_build_day_plan(const Store& store, const LibraryState& library, Date day) {
  // The view is a temporary that lives until the return statement ends, which is enough because
  // the plan holds copies of the texts.
  return ads_build_day_plan(*store_view(store, Doc::ads), day, [&](const std::string& id) {
    return library_track_by_id(library, id);
  });
}

DayPlan ads_today_plan(Commercials& ads, const Store& store, const LibraryState& library,
                       UnixMs now) {
  const Date today = local_date(now);
  // Read before the build, so a library that changes meanwhile leaves the cached plan with an old
  // revision and the next call builds again.
  const std::uint64_t revision = library.revision;
  const auto cache = ads.plan_cache.lock();
  if (cache->plan && cache->date == today && cache->library_revision == revision) {
    return *cache->plan;
  }
  DayPlan plan = ads_build_day_plan(store, library, today);
  *cache = {.library_revision = revision, .date = today, .plan = plan};
  return plan;
}

// The cache compares only date and revision, so without this call a changed document goes
// unnoticed. During a build it waits for the lock, then drops the result, which may predate the
// change.
void ads_forget_plan(Commercials& ads) { ads.plan_cache.lock()->plan.reset(); }

}  // namespace solvane
