// The programme guide for listeners and web sites on the public port, and its print on the
// studio port.
#include "guide/guide.h"

#include "api/guards.h"
#include "api/routes/routes.h"
#include "store/store.h"

namespace solvane {
namespace {

std::string setting_text(const AppState& app, std::string_view key) {
  return text_at(*store_view(*app.doc_store, Doc::settings), key);
}

/// The store's lock and the scheduler's are taken one after the other, never together.
http::Response guide_page(const AppState& app, std::int64_t week, bool print, bool embed) {
  GuidePage page{.station_name = setting_text(app, "stationName"),
                 .tagline = setting_text(app, "tagline"),
                 .print = print,
                 .embed = embed};
  const Json guide = guide_week(app.scheduler->state.lock()->events, week, unix_now());
  return http::content_response("text/html; charset=utf-8", guide_html(guide, page))
      .with("Access-Control-Allow-Origin", "*");
}

std::int64_t week_of(const http::Request& request) {
  return guide_week_offset(request.query_text("week"));
}

}  // namespace

void add_guide_routes(const Routes& routes) {
  AppState& app = routes.app;
  routes.listener.get("/guide", [&app](const http::Request& request) {
    return guide_page(app, week_of(request), false, request.query.contains("embed"));
  });
  routes.listener.get("/api/public/guide", [&app](const http::Request& request) {
    const Json guide =
        guide_week(app.scheduler->state.lock()->events, week_of(request), unix_now());
    return http::json_response(guide)
        .with("Access-Control-Allow-Origin", "*")
        .with("Cache-Control", "no-cache");
  });
  routes.listener.get("/guide.ics", [&app](const http::Request&) {
    const std::string station = setting_text(app, "stationName");
    const std::string feed = guide_ics(app.scheduler->state.lock()->events, station, unix_now());
    return http::content_response("text/calendar; charset=utf-8", feed)
        .with("Access-Control-Allow-Origin", "*");
  });
  routes.studio.get("/api/guide/print",
                    require_session(app, kAnySession, [&app](const http::Request& request) {
                      return guide_page(app, week_of(request), true, false);
                    }));
}

}  // namespace solvane
