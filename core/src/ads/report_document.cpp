// The printable commercials report: one self-contained page with its own style sheet for the
// screen and A4 paper, which loads nothing else.
#include <cmath>

#include "ads/firing.h"
#include "ads/reports.h"
#include "base/numbers.h"
#include "base/text.h"
#include "store/store.h"

namespace solvane {
namespace {

// Has to reach fmt as an argument, not as part of a format string, because its braces would read
// as placeholders. The selectors .st.aired and .st.missed match the statuses write_rows puts into
// the class attribute.
constexpr std::string_view kStyle =
    "@page{size:A4;margin:14mm}*{box-sizing:border-box}\n"
    "body{font:13px/1.45 \"Segoe UI\",Arial,sans-serif;color:#1a1d24;margin:0;padding:28px}\n"
    "header{display:flex;justify-content:space-between;align-items:flex-end;"
    "border-bottom:3px solid #f0a01e;padding-bottom:14px;margin-bottom:18px}"
    "h1{font-size:24px;margin:0;letter-spacing:-.01em}\n"
    ".st1{font-size:12px;color:#6b7280;text-transform:uppercase;letter-spacing:.14em;"
    "font-weight:700}.brand{text-align:right}.brand b{display:block;font-size:18px}"
    ".brand div{color:#6b7280;font-size:12px}\n"
    ".meta{display:grid;grid-template-columns:repeat(4,1fr);gap:10px;margin-bottom:18px}"
    ".meta div{background:#f6f7f9;border-radius:8px;padding:10px 12px}"
    ".meta span{display:block;font-size:10.5px;color:#6b7280;text-transform:uppercase;"
    "letter-spacing:.1em;font-weight:700}.meta b{font-size:15px}\n"
    "table{width:100%;border-collapse:collapse}th{text-align:left;font-size:10.5px;"
    "text-transform:uppercase;letter-spacing:.1em;color:#6b7280;border-bottom:1px solid #d6d9df;"
    "padding:6px}td{padding:5px 6px;border-bottom:1px solid #eef0f3}\n"
    "tr.day td{background:#1a1d24;color:#fff;font-weight:700;padding:7px 8px}"
    "tr.day span{float:right;font-weight:400;color:#f0a01e}"
    "td.t{font-weight:700;font-variant-numeric:tabular-nums}"
    "td.n{text-align:right;font-variant-numeric:tabular-nums}\n"
    ".st.aired{color:#0f8a4b;font-weight:700}.st.missed{color:#c0392b;font-weight:700}"
    ".empty{text-align:center;color:#6b7280;padding:30px}\n"
    "footer{display:flex;justify-content:space-between;gap:30px;margin-top:26px;font-size:12px;"
    "color:#6b7280}.sig{width:240px;border-top:1px solid #999;padding-top:6px;margin-top:40px}\n"
    ".bar{position:fixed;top:10px;right:10px}.bar button{font:600 13px system-ui;"
    "padding:8px 14px;border-radius:8px;border:0;background:#1a1d24;color:#fff;cursor:pointer}"
    "@media print{.bar{display:none}body{padding:0}}\n";

/// What differs between the two forms of the page.
struct Form {
  // The texts of a form go into the page unescaped, so they have to be valid HTML as they stand.
  std::string_view title;
  std::string_view first_counter;
  std::string_view second_counter;
  std::string_view break_heading;
  std::string_view note;
  std::string_view nothing;
};

constexpr Form kSchedule{"Advertising Schedule",
                         "Spots booked",
                         "Days",
                         "",
                         "Times are the booked break times; a spot plays within its break.",
                         "Nothing booked in this period."};
constexpr Form kCertificate{
    "Certificate of Broadcast",
    "Booked",
    "Aired",
    "Break",
    "Times are taken from the station's automatic on-air log at the moment each spot started "
    "playing.",
    "No airings recorded in this period."};

std::string escaped_text(const Json& row, std::string_view key) {
  return html_escape(text_at(row, key));
}

bool aired(const Json& row) { return as_text(member(row, "status")) == "aired"; }

double seconds_of(const Json& value) { return as_number(value).value_or(0); }

// Gives the status cell's text ready escaped, so the caller inserts it as it is. A schedule says
// "Booked" whatever the row's status; a certificate shows a status it has no label for as written.
std::string status_label(std::string_view status, AdsReport report) {
  if (report == AdsReport::schedule) return "Booked";
  if (status == "aired") return "Aired";
  if (status == "missed") return "Missed";
  return html_escape(status);
}

// Writes 2025-03-07 as Friday 7 March 2025. A date that cannot be read appears as it was stored.
std::string group_heading(const std::string& date) {
  const auto day = ads_read_date(trim_start(date));
  return html_escape(day ? format_civil(*day, "%A %e %B %Y") : date);
}

/// What the page tells above its rows, from a first pass over them.
struct Figures {
  std::size_t rows = 0;
  std::size_t aired = 0;
  double air_seconds = 0;
  /// The rows of each day group, in order.
  std::vector<std::size_t> groups;
};

// Both passes over the rows go through here and so meet them in the same order, which the group
// counts in Figures depend on.
void visit_rows(const AdsSources& sources, const ReportFilter& filter, ReportPeriod period,
                AdsReport report, UnixMs now, const AdsRowVisit& visit) {
  if (report == AdsReport::schedule) return ads_visit_planned_rows(sources, filter, period, visit);
  ads_visit_aired_rows(sources, filter, period, now, visit);
}

// Runs first because the totals and day headings stand above the rows they count. A day group is a
// run of neighbouring rows with one date: rows of 7, 7 and 8 March give groups of 2 and 1.
Figures figures_of(const AdsSources& sources, const ReportFilter& filter, ReportPeriod period,
                   AdsReport report, UnixMs now) {
  Figures figures;
  std::string group_date;
  visit_rows(sources, filter, period, report, now, [&](const Json& row) {
    const std::string date = text_at(row, "date");
    // The first row needs its own test: an empty date would equal the starting group_date, open no
    // group and leave back() without an element.
    if (figures.rows++ == 0 || date != group_date) figures.groups.push_back(0);
    ++figures.groups.back();
    group_date = date;
    if (aired(row)) ++figures.aired;
    // A missed spot counts among a certificate's rows but adds no air time.
    if (report == AdsReport::schedule || aired(row)) {
      figures.air_seconds += seconds_of(member(row, "dur"));
    }
  });
  return figures;
}

/// The rows again, as many as the first pass found: a spot that aired since, at the end of the
/// log, is left out of the figures and the rows alike.
void write_rows(const AdsSources& sources, const ReportFilter& filter, ReportPeriod period,
                AdsReport report, UnixMs now, const Figures& figures, http::CountedText& page) {
  std::size_t written = 0;
  std::size_t group = 0;
  std::size_t left_in_group = 0;
  visit_rows(sources, filter, period, report, now, [&](const Json& row) {
    // Returning skips this row without ending the visit, so later rows pass by unwritten once the
    // count is reached or the page is no longer ok.
    if (written == figures.rows || !page.ok()) return;
    // Groups open by count, not by comparing dates. With groups of 2 and 1, the first row writes a
    // heading for 2, the second uses that group up and the third writes the heading for 1.
    if (left_in_group == 0 && group < figures.groups.size()) {
      left_in_group = figures.groups[group++];
      page += fmt::format("<tr class=day><td colspan=6>{} <span>{} spot(s)</span></td></tr>",
                          group_heading(text_at(row, "date")), left_in_group);
    }
    if (left_in_group > 0) --left_in_group;
    ++written;
    // A row without a status gets the class "planned", to which the style sheet gives no colour.
    const std::string status = text_at(row, "status", "planned");
    page += fmt::format(
        "<tr><td class=t>{}</td><td>{}</td><td>{}</td><td>{}</td><td class=n>{}</td>"
        "<td class='st {}'>{}</td></tr>",
        escaped_text(row, "time"), escaped_text(row, "scheduled"), escaped_text(row, "title"),
        escaped_text(row, "campaign"), ads_minutes_seconds(seconds_of(member(row, "dur"))),
        html_escape(status), status_label(status, report));
  });
}

// Searches in order and returns the first match, or null. The pointer leads into `records` and
// lasts no longer than they do.
const Json* first_with_id(const Json& records, const std::string& id) {
  for (const Json& record : elements(records)) {
    if (as_text(member(record, "id")) == id) return &record;
  }
  return nullptr;
}

}  // namespace

// Counts everything before writing anything, since the page is only ever appended to and the
// figures stand near its top.
void ads_write_document(const AdsSources& sources, const ReportFilter& filter, ReportPeriod period,
                        AdsReport report, UnixMs now, http::CountedText& page) {
  const auto settings = store_view(sources.store, Doc::settings);
  const std::string station = text_at(*settings, "stationName");
  const std::string tagline = text_at(*settings, "tagline");
  // Held to the end of the function because `campaign` and `client` point into it.
  const auto ads = store_view(sources.store, Doc::ads);
  const Json* campaign =
      filter.campaign ? first_with_id(member(*ads, "campaigns"), *filter.campaign) : nullptr;
  // A client named in the filter wins; otherwise the chosen campaign's client is used.
  const std::string client_id =
      filter.client ? *filter.client : (campaign ? text_at(*campaign, "clientId") : "");
  const Json* client = first_with_id(member(*ads, "clients"), client_id);
  // The client and campaign labels are escaped once here, so the title and header below insert
  // them as they are.
  const std::string client_label = html_escape(
      client && member(*client, "name").is_string() ? text_at(*client, "name") : "All clients");
  const std::string campaign_label = campaign ? html_escape(text_at(*campaign, "name")) : "";

  const Form& form = report == AdsReport::schedule ? kSchedule : kCertificate;
  const Figures figures = figures_of(sources, filter, period, report, now);
  // A certificate's rows come from the log, so its bookings are counted from the plan instead: 10
  // spots planned with 8 aired and 1 missed show "Booked" 10 and "Aired" 8.
  std::size_t booked = figures.rows;
  if (report == AdsReport::certificate) {
    booked = 0;
    ads_visit_planned_rows(sources, filter, period, [&](const Json&) { ++booked; });
  }
  // For a schedule this is the number of day groups, not the length of the period: a week with one
  // group on each of 3 dates shows 3.
  const std::size_t second_value =
      report == AdsReport::schedule ? figures.groups.size() : figures.aired;

  page += "<!doctype html><html><head><meta charset=utf-8><title>";
  page += fmt::format("{} · {}", form.title, client_label);
  page += fmt::format(
      "</title><style>\n{}</style></head><body><div class=bar><button onclick=print()>"
      "Print / Save as PDF</button></div>\n",
      kStyle);
  page += fmt::format(
      "<header><div><div class=st1>{}</div><h1>{}</h1><div>{}</div></div><div class=brand>"
      "<b>{}</b><div>{}</div></div></header>\n",
      form.title, client_label, campaign_label, html_escape(station), html_escape(tagline));
  // Minutes do not roll over into hours: an air time of 3725 seconds reads "62:05".
  page += fmt::format(
      "<div class=meta><div><span>Period</span><b>{} – {}</b></div><div><span>{}</span><b>{}</b>"
      "</div><div><span>{}</span><b>{}</b></div><div><span>Air time</span><b>{}</b></div></div>\n",
      format_civil(period.from, "%e %b %Y"), format_civil(period.to, "%e %b %Y"),
      form.first_counter, booked, form.second_counter, second_value,
      ads_minutes_seconds(figures.air_seconds));
  // The colspan of 6 in the day headings and the empty notice has to follow the number of columns
  // here.
  page += fmt::format(
      "<table><thead><tr><th>Time</th><th>{}</th><th>Spot</th><th>Campaign</th>"
      "<th style=\"text-align:right\">Length</th><th>Status</th></tr></thead><tbody>",
      form.break_heading);
  if (figures.rows == 0) {
    page += fmt::format("<tr><td colspan=6 class=empty>{}</td></tr>", form.nothing);
  }
  // Needs the same filter, period, report and `now` as figures_of, or the counts no longer fit the
  // rows.
  write_rows(sources, filter, period, report, now, figures, page);
  page += "</tbody></table>\n";
  page += fmt::format(
      "<footer><div>{}<br>Generated {} by Kestrava Solvane.</div><div><div class=sig>Authorised "
      "signature &amp; station stamp</div></div></footer></body></html>",
      form.note, format_local(now, "%e %B %Y, %H:%M"));
}

// Builds the same page in memory through the writer above. The result is a copy, as the shared
// bytes keep their own text.
std::string ads_document(const AdsSources& sources, const ReportFilter& filter, ReportPeriod period,
                         AdsReport report, UnixMs now) {
  http::CountedText page({}, 0);
  ads_write_document(sources, filter, period, report, now, page);
  const http::SharedBytes text = std::move(page).share();
  return *text;
}

}  // namespace solvane
