#pragma once

// What the commercials tell people: the day view of the commercials screen, the spots booked over
// a period, the proof of broadcast from the as-run log, and both as CSV and as a printable page.
// Nothing here changes anything; each call works on one picture of the "ads" document.

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ads/plan.h"
#include "http/budget.h"

namespace solvane {

struct LibraryState;
struct Logger;
struct Store;

/// The first and last date of a report, both included.
struct ReportPeriod {
  Date from;
  Date to;
};

/// From "from" (else today) to "to" (else six days on), at most 400 days apart.
ReportPeriod ads_report_period(const std::map<std::string, std::string, std::less<>>& query,
                               Date today);

/// A report's optional filters; an empty text is no filter.
struct ReportFilter {
  std::optional<std::string> campaign;
  std::optional<std::string> client;
};

/// What the reports read, besides the time.
struct AdsSources {
  Commercials& ads;
  const Store& store;
  const LibraryState& library;
  const Logger& logger;
};

/// The breaks of a date ("%Y-%m-%d"; today when it does not read) as the commercials screen lists
/// them.
Json ads_day_view(const AdsSources& sources, std::string_view date, UnixMs now);

/// The booked rows of one report at most, give or take a day's.
inline constexpr std::size_t kMostReportRows = 20'000;

/// Each row of a report in turn, built one at a time.
using AdsRowVisit = std::function<void(const Json& row)>;

/// One row per booked spot over the period, at most about `kMostReportRows`.
void ads_visit_planned_rows(const AdsSources& sources, const ReportFilter& filter,
                            ReportPeriod period, const AdsRowVisit& visit);
Json ads_planned_rows(const AdsSources& sources, const ReportFilter& filter, ReportPeriod period);

/// One row per commercial spot in the as-run log over the period, in log order. The log is read a
/// day at a time.
void ads_visit_aired_rows(const AdsSources& sources, const ReportFilter& filter,
                          ReportPeriod period, UnixMs now, const AdsRowVisit& visit);
Json ads_aired_rows(const AdsSources& sources, const ReportFilter& filter, ReportPeriod period,
                    UnixMs now);

struct CsvColumn {
  std::string_view key;
  std::string_view title;
};
extern const std::span<const CsvColumn> kScheduleColumns;
extern const std::span<const CsvColumn> kProofColumns;

/// UTF-8 with a byte-order mark and CR LF, every cell quoted; a cell that a spreadsheet would read
/// as a formula starts with an apostrophe.
std::string ads_csv(const Json& rows, std::span<const CsvColumn> columns);
/// The same in parts: the mark and the header line, then one line for each row.
std::string ads_csv_header(std::span<const CsvColumn> columns);
std::string ads_csv_line(const Json& row, std::span<const CsvColumn> columns);

enum class AdsReport { schedule, certificate };

/// What building a report holds besides its text, and a first guess at its text: the proof reads
/// the as-run log a day at a time, and holds the largest day's file while it does. Cheap: it reads
/// no file.
http::BuildRoom ads_report_room(const Logger& logger, AdsReport report, ReportPeriod period);

/// The advertising schedule or the certificate of broadcast as one printable page, written into
/// `page` a row at a time: its rows are built twice, once for the figures above them.
void ads_write_document(const AdsSources& sources, const ReportFilter& filter, ReportPeriod period,
                        AdsReport report, UnixMs now, http::CountedText& page);
std::string ads_document(const AdsSources& sources, const ReportFilter& filter, ReportPeriod period,
                         AdsReport report, UnixMs now);

}  // namespace solvane
