#pragma once

// The day plan: which spot airs in which break on one date, and in which order. It is never
// stored: the same "ads" document, library and date always give the same plan, so any date's can
// be built again. Building takes no lock of its own; today's plan is cached in `Commercials`.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ads/document.h"
#include "base/guarded.h"
#include "library/records.h"

namespace solvane {

struct LibraryState;
struct Store;

struct PlannedSpot {
  std::string campaign;
  std::string client_id;
  std::string track_id;
  std::string title;
  /// Seconds from the cue-in point to the end, at least 1.
  double length = 1;
  std::int64_t priority = 5;
};

struct PlannedBreak {
  /// "20250307-0615" for a break of the clock, "20250307-1015x" for one booked by a campaign.
  std::string id;
  std::string name;
  /// "hard" starts on time, anything else follows what plays.
  std::string timing;
  double max_sec = 180;
  Date date;
  ClockTime time;
  /// In airing order.
  std::vector<PlannedSpot> spots;

  DateTime local_time() const {
    return DateTime(date.year(), date.month(), date.day(), time.hour, time.minute, 0);
  }
};

/// In time order, only breaks that hold a spot.
using DayPlan = std::vector<PlannedBreak>;

using TrackLookup = std::function<std::optional<Track>(const std::string& id)>;

/// The plan of a date from an "ads" document.
DayPlan ads_build_day_plan(const Json& ads, Date day, const TrackLookup& find_track);
/// The same from the stored document and the library.
DayPlan ads_build_day_plan(const Store& store, const LibraryState& library, Date day);

// Steps of the build, for tests.
/// Whether a campaign runs on that date (weekday 0 is Monday).
bool ads_campaign_filter(const Json& campaign, Date day, int weekday);
/// Whether the first campaign books before the second, by priority and then times bookings first.
bool ads_campaign_order(const Json& first, const Json& second);
/// FNV-1a over 64 bits from the rotation's own start value.
std::uint64_t ads_rotation_hash(std::string_view text);

/// Today's plan, valid for one local date and one state of the library.
struct AdsPlanCache {
  std::uint64_t library_revision = 0;
  Date date;
  std::optional<DayPlan> plan;
};

/// The commercials' shared state: the plan cache and the ids of the breaks fired, each under its
/// own lock. Lock order: the cache before the store and the library; the fired set alone.
struct Commercials {
  Guarded<AdsPlanCache> plan_cache;
  Guarded<std::set<std::string, std::less<>>> fired;
};

/// Today's plan (the local date of `now`), from the cache when the date and the library's revision
/// still match. The cache's lock is held while the plan is built.
DayPlan ads_today_plan(Commercials& ads, const Store& store, const LibraryState& library,
                       UnixMs now);
/// Drops the cached plan, after the document changed.
void ads_forget_plan(Commercials& ads);

}  // namespace solvane
