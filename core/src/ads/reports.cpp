/*
 * Turns the commercials document and the as-run log into rows, and rows into CSV. One visitor
 * plans each day of a period from a single view of the document, the other reads the log day by
 * day, and both hand over one temporary row at a time; the array-returning forms just collect
 * them. The CSV functions pick cells out of a row by the keys of a column table, so the keys in
 * rows and tables have to agree. The day view stands apart: it lists breaks with their spots
 * nested inside.
 */
#include "ads/reports.h"

#include <cmath>

#include "ads/firing.h"
#include "base/text.h"
#include "library/library.h"
#include "logger/logger.h"
#include "store/store.h"

namespace solvane {
namespace {

// Added to the first date, and both ends count, so a default period covers seven dates.
constexpr int kDefaultPeriodDays = 6;
constexpr int kLongestPeriodDays = 400;
/// A booked row's text, in a table or on a page: its names and title, some ten cells.
constexpr std::size_t kTextBytesPerRow = 256;
/// What the plan of one day holds while its rows are made: a few hundred breaks and their spots.
constexpr std::size_t kPlanBytes = std::size_t{1} << 20;
/// The first room of a proof's text, which grows as the as-run log is read.
constexpr std::size_t kFirstProofText = std::size_t{1} << 20;
/// The years that a date in a report can show.
constexpr cctz::year_t kFirstYear = 1;
constexpr cctz::year_t kLastYear = 9999;

// Each key names a member of the rows that ads_visit_planned_rows builds. Those rows also carry
// "at" and "campaignId", which have no column and so stay out of the CSV.
constexpr CsvColumn kSchedule[] = {
    {"date", "Date"},         {"day", "Day"},       {"time", "Break"},    {"title", "Spot"},
    {"campaign", "Campaign"}, {"client", "Client"}, {"dur", "Length (s)"}};
// The keys are those of the rows from ads_visit_aired_rows; "time" is when the spot aired and
// "scheduled" when its break was planned.
constexpr CsvColumn kProof[] = {
    {"date", "Date"},         {"day", "Day"},       {"time", "Aired at"},
    {"scheduled", "Break"},   {"title", "Spot"},    {"code", "ID"},
    {"campaign", "Campaign"}, {"client", "Client"}, {"dur", "Length (s)"},
    {"played", "Played (s)"}, {"status", "Status"}};

// An id without a name gives null, which ads_csv_line prints as an empty cell.
Json name_or_null(const std::unordered_map<std::string, std::string>& names,
                  const std::string& id) {
  const auto found = names.find(id);
  return found == names.end() ? Json() : Json(found->second);
}

// An unset filter lets everything through; when both are set, both must match.
bool passes(const ReportFilter& filter, const std::string& campaign, const std::string& client) {
  return (!filter.campaign || *filter.campaign == campaign) &&
         (!filter.client || *filter.client == client);
}

Json whole_seconds(double seconds) { return std::round(seconds); }

/// The local time of a logged instant, when it lies within the years a report can show.
std::optional<DateTime> logged_time(std::int64_t instant) {
  const DateTime local = to_local(instant);
  if (local.year() < kFirstYear || local.year() > kLastYear) return std::nullopt;
  return local;
}

// Takes the document from the caller, so that a report over many days plans them all from the same
// one.
DayPlan plan_of(const AdsSources& sources, const Json& ads, Date day) {
  return ads_build_day_plan(
      ads, day, [&](const std::string& id) { return library_track_by_id(sources.library, id); });
}

}  // namespace

// The header's extern declarations give these const spans external linkage; without them they
// would be private to this source file. The arrays they view last as long as the program.
const std::span<const CsvColumn> kScheduleColumns = kSchedule;
const std::span<const CsvColumn> kProofColumns = kProof;

ReportPeriod ads_report_period(const std::map<std::string, std::string, std::less<>>& query,
                               Date today) {
  // A missing key and a date that does not read both end in the default.
  const auto read = [&](std::string_view key) -> std::optional<Date> {
    const auto found = query.find(key);
    return found == query.end() ? std::nullopt : ads_read_date(found->second);
  };
  const Date from = read("from").value_or(today);
  // The end is raised to the start first and capped afterwards. From 10 March to 1 March becomes
  // 10 March alone, and an end 500 days after the start is cut to 400 days after it.
  const Date to = std::max(read("to").value_or(from + kDefaultPeriodDays), from);
  return {from, std::min(to, from + kLongestPeriodDays)};
}

Json ads_day_view(const AdsSources& sources, std::string_view date, UnixMs now) {
  const Date today = local_date(now);
  const Date day = ads_read_date(date).value_or(today);
  const AdsNames names = ads_name_maps(sources.store);
  const auto fired = sources.ads.fired.copy();
  const DayPlan plan = day == today
                           ? ads_today_plan(sources.ads, sources.store, sources.library, now)
                           : ads_build_day_plan(sources.store, sources.library, day);
  Json view = Json::array();
  for (const PlannedBreak& planned : plan) {
    // Summed unrounded, so the total can differ from the sum of the lengths shown: two spots of
    // 30.4 s are each listed as 30, but the total of 60.8 is shown as 61.
    double total = 0;
    Json spots = Json::array();
    for (const PlannedSpot& spot : planned.spots) {
      total += spot.length;
      spots.push_back({{"campaignId", spot.campaign},
                       {"campaign", name_or_null(names.campaigns, spot.campaign)},
                       {"clientId", spot.client_id},
                       {"client", name_or_null(names.clients, spot.client_id)},
                       {"trackId", spot.track_id},
                       {"title", spot.title},
                       {"dur", whole_seconds(spot.length)}});
    }
    // "over" compares the unrounded total with half a second of grace: with a limit of 60, 60.4 is
    // not over and 60.6 is.
    view.push_back({{"id", planned.id},
                    {"at", ads_break_at_ms(planned)},
                    {"time", format_clock_time(planned.time)},
                    {"date", format_date(planned.date)},
                    {"name", planned.name},
                    {"timing", planned.timing},
                    {"maxSec", planned.max_sec},
                    {"totalSec", whole_seconds(total)},
                    {"over", total > planned.max_sec + 0.5},
                    {"spots", std::move(spots)},
                    {"fired", fired.contains(planned.id)}});
  }
  return view;
}

void ads_visit_planned_rows(const AdsSources& sources, const ReportFilter& filter,
                            ReportPeriod period, const AdsRowVisit& visit) {
  // This one view serves the names and the plans of all the days, so an id and its name come from
  // the same state of the document.
  const auto ads = store_view(sources.store, Doc::ads);
  const AdsNames names = ads_names_in(*ads);
  std::size_t rows = 0;
  // The limit is tested between days only, so a day once begun is finished: with 19,990 rows so
  // far, a day of 50 brings the report to 20,040. Only rows that pass the filter count.
  for (Date day = period.from; day <= period.to && rows < kMostReportRows; ++day) {
    const std::string date = format_date(day);
    const std::string weekday = format_civil(day, "%a");
    for (const PlannedBreak& planned : plan_of(sources, *ads, day)) {
      for (const PlannedSpot& spot : planned.spots) {
        if (!passes(filter, spot.campaign, spot.client_id)) continue;
        ++rows;
        // The row is a temporary, so a visitor that wants to keep it has to copy it, as
        // ads_planned_rows does.
        visit({{"date", date},
               {"day", weekday},
               {"time", format_clock_time(planned.time)},
               {"at", ads_break_at_ms(planned)},
               {"title", spot.title},
               {"dur", whole_seconds(spot.length)},
               {"campaign", name_or_null(names.campaigns, spot.campaign)},
               {"client", name_or_null(names.clients, spot.client_id)},
               {"campaignId", spot.campaign}});
      }
    }
  }
}

Json ads_planned_rows(const AdsSources& sources, const ReportFilter& filter, ReportPeriod period) {
  Json rows = Json::array();
  ads_visit_planned_rows(sources, filter, period, [&](const Json& row) { rows.push_back(row); });
  return rows;
}

void ads_visit_aired_rows(const AdsSources& sources, const ReportFilter& filter,
                          ReportPeriod period, UnixMs now, const AdsRowVisit& visit) {
  const AdsNames names = ads_name_maps(sources.store);
  // A key that the entry lacks becomes null, so the row still has all its members.
  const auto copied = [](const Json& entry, std::string_view key) {
    const Json& value = member(entry, key);
    return entry.contains(key) ? value : Json();
  };
  // Most of the log is music, which has no commercial data to parse, and with a filter most
  // spots are of other campaigns or clients.
  const std::optional<std::string_view> holding =
      filter.campaign ? std::optional<std::string_view>(*filter.campaign)
      : filter.client ? std::optional<std::string_view>(*filter.client)
                      : std::nullopt;
  for (Date day = period.from; day <= period.to; ++day) {
    // A day at a time, so that only the spots of a long log are held as values.
    for_each_log_entry_with(
        sources.logger, LogKind::asrun, format_date(day), "ad",
        [&](const Json& entry) {
          const Json& ad = member(entry, "ad");
          const std::string campaign = text_at(ad, "campaignId");
          const std::string client = text_at(ad, "clientId");
          // These checks decide, even though `holding` has narrowed the entries: it carries one id
          // only, the campaign's when both filters are set. An id that does not read as text never
          // equals a filter.
          if (filter.campaign && as_text(member(ad, "campaignId")) != filter.campaign) return;
          if (filter.client && as_text(member(ad, "clientId")) != filter.client) return;
          // The row's date comes from the entry's own instant, not from the day whose log is being
          // read. An instant outside the years a report can show is replaced by `now`.
          const DateTime aired =
              logged_time(as_int(member(entry, "t")).value_or(0)).value_or(to_local(now));
          // A break that the clocks skipped has no planned instant, and shows no planned time.
          const auto break_at = as_int(member(ad, "breakAt"));
          const auto scheduled =
              break_at && *break_at != 0 ? logged_time(*break_at) : std::optional<DateTime>();
          visit({{"date", format_civil(aired, "%Y-%m-%d")},
                 {"day", format_civil(aired, "%a")},
                 {"time", format_civil(aired, "%H:%M:%S")},
                 {"scheduled", scheduled ? format_civil(*scheduled, "%H:%M") : ""},
                 {"title", copied(entry, "title")},
                 {"code", copied(entry, "code")},
                 {"dur", copied(entry, "durationSec")},
                 {"played", copied(entry, "playedSec")},
                 {"status", copied(entry, "status")},
                 {"campaign", name_or_null(names.campaigns, campaign)},
                 {"client", name_or_null(names.clients, client)}});
        },
        holding);
  }
}

Json ads_aired_rows(const AdsSources& sources, const ReportFilter& filter, ReportPeriod period,
                    UnixMs now) {
  Json rows = Json::array();
  ads_visit_aired_rows(sources, filter, period, now, [&](const Json& row) { rows.push_back(row); });
  return rows;
}

// The schedule's text is sized for the row limit, 20,000 rows of 256 bytes or 5,120,000 bytes,
// whatever the period.
http::BuildRoom ads_report_room(const Logger& logger, AdsReport report, ReportPeriod period) {
  if (report == AdsReport::schedule) {
    return {.besides = kPlanBytes, .text = kMostReportRows * kTextBytesPerRow};
  }
  // The largest day counts, not the sum, because the days are read one after another: logs of 3, 8
  // and 5 MB need room for 8.
  std::uint64_t largest_day = 0;
  for (Date day = period.from; day <= period.to; ++day) {
    largest_day = std::max(largest_day, log_day_bytes(logger, LogKind::asrun, format_date(day)));
  }
  return {.besides = static_cast<std::size_t>(largest_day) + kPlanBytes, .text = kFirstProofText};
}

std::string ads_csv_header(std::span<const CsvColumn> columns) {
  std::string csv = "\xEF\xBB\xBF";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    csv += (i == 0 ? "" : ",") + fmt::format("\"{}\"", columns[i].title);
  }
  return csv + "\r\n";
}

// Null gives an empty cell, text goes in as it is, and other values are written as JSON.
std::string ads_csv_line(const Json& row, std::span<const CsvColumn> columns) {
  const auto quoted = [](std::string cell) {
    // The empty test comes first because an empty cell has no first character to judge. The
    // apostrophe goes in before the quotes are doubled, so =A"1 becomes "'=A""1" in the file. A
    // negative number written as text gets one too.
    if (!cell.empty() && contains("=-+@", cell.substr(0, 1))) cell.insert(0, "'");
    return fmt::format("\"{}\"", replace_all(cell, "\"", "\"\""));
  };
  std::string line;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Json& value = member(row, columns[i].key);
    const std::string cell = value.is_null() ? "" : as_text(value).value_or(json_dump(value));
    line += (i == 0 ? "" : ",") + quoted(cell);
  }
  return line + "\r\n";
}

std::string ads_csv(const Json& rows, std::span<const CsvColumn> columns) {
  std::string csv = ads_csv_header(columns);
  for (const Json& row : elements(rows)) csv += ads_csv_line(row, columns);
  return csv;
}

}  // namespace solvane
