// The commercials reports as files for people: the advertising schedule and the proof of
// broadcast as CSV, and both as a printable page.
#include "ads/reports.h"
#include "api/built_replies.h"
#include "api/guards.h"
#include "api/routes/routes.h"
#include "http/download.h"

namespace solvane {
namespace {

/// The page's style sheet, headings and footer.
constexpr std::size_t kPageBytes = 16 << 10;

// What both routes take from the query. Without one it stays the schedule report with an untouched
// filter.
struct ReportRequest {
  AdsReport report = AdsReport::schedule;
  ReportFilter filter;
  ReportPeriod period;
};

// Only a "proof" of exactly "1" selects the certificate. Empty values leave their filter unset:
// "proof=1&campaign=&client=c7" gives the proof of broadcast for client c7 over all campaigns.
ReportRequest read_request(const http::Request& request, UnixMs now) {
  ReportRequest read{.period = ads_report_period(request.query, local_date(now))};
  if (request.query.empty()) return read;
  if (request.query_text("proof") == "1") read.report = AdsReport::certificate;
  if (auto campaign = request.query_text("campaign"); !campaign.empty()) {
    read.filter.campaign = std::move(campaign);
  }
  if (auto client = request.query_text("client"); !client.empty()) {
    read.filter.client = std::move(client);
  }
  return read;
}

// Dereferences the commercials, the store and the library, so they must exist before a report is
// written.
AdsSources sources_of(AppState& app) {
  return {*app.commercials, *app.doc_store, *app.library_state, app.app_logger};
}

http::Response ads_csv_route(AppState& app, http::BlockingPool& pool,
                             const http::Request& request) {
  // Read once, so that the period and the aired rows are judged by the same moment.
  const UnixMs now = unix_now();
  const ReportRequest read = read_request(request, now);
  const bool proof = read.report == AdsReport::certificate;
  const std::string name = fmt::format("{}_{}_{}.csv", proof ? "ProofOfBroadcast" : "AdSchedule",
                                       format_date(read.period.from), format_date(read.period.to));
  const auto columns = proof ? kProofColumns : kScheduleColumns;
  // All but the app is captured by value, so the writer needs no local of this route whenever it
  // is run.
  const auto write = [&app, read, now, proof, columns](http::CountedText& csv) {
    csv += ads_csv_header(columns);
    const auto line = [&](const Json& row) {
      // Once the text is no longer ok, the remaining rows are passed over without being formatted.
      if (csv.ok()) csv += ads_csv_line(row, columns);
    };
    // Proof rows also take the present moment; planned rows depend on the filter and the period
    // alone.
    if (proof) return ads_visit_aired_rows(sources_of(app), read.filter, read.period, now, line);
    ads_visit_planned_rows(sources_of(app), read.filter, read.period, line);
  };
  // The room is worked out from the kind of report and its period, not from the filter: a report
  // on one client asks for as much as one on all of them.
  return built_report(app, pool, request, ads_report_room(app.app_logger, read.report, read.period),
                      write, [name](http::SharedBytes csv) {
                        return http::content_response("text/csv; charset=utf-8", std::move(csv))
                            .with("Content-Disposition", http::attachment_disposition(name));
                      });
}

http::Response ads_doc_route(AppState& app, http::BlockingPool& pool,
                             const http::Request& request) {
  const UnixMs now = unix_now();
  const ReportRequest read = read_request(request, now);
  http::BuildRoom room = ads_report_room(app.app_logger, read.report, read.period);
  // The page's own text, besides its rows.
  room.text += kPageBytes;
  const auto write = [&app, read, now](http::CountedText& page) {
    ads_write_document(sources_of(app), read.filter, read.period, read.report, now, page);
  };
  return built_report(app, pool, request, room, write, [](http::SharedBytes page) {
    // The policy lets the page use inline styles and scripts and load nothing else, so the
    // document has to carry everything it shows. A linked font, image or style sheet would be
    // blocked by the browser.
    return http::content_response("text/html; charset=utf-8", std::move(page))
        .with("Content-Security-Policy",
              "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'");
  });
}

}  // namespace

void add_ads_report_routes(const Routes& routes) {
  AppState& app = routes.app;
  http::BlockingPool& pool = routes.pool;
  // Turns a handler of three arguments into the one-argument form that a route takes. The handler
  // is copied, since the route outlives this function's parameters.
  const auto with = [&app, &pool](auto handler) {
    return [&app, &pool, handler](const http::Request& request) {
      return handler(app, pool, request);
    };
  };
  routes.studio.get("/api/ads/csv", require_session(app, only({Role::traffic, Role::scheduler}),
                                                    with(ads_csv_route)));
  // Presenters may open the printable page, though the CSV above is not offered to them.
  routes.studio.get("/api/ads/doc",
                    require_session(app, only({Role::traffic, Role::scheduler, Role::presenter}),
                                    with(ads_doc_route)));
}

}  // namespace solvane
