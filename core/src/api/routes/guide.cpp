// The programme guide for listeners and web sites on the public port, and its print on the
// studio port. Every form is built once for each change of the schedule and shared by every
// request (guide/guide_documents.h), from a published schedule: no request holds the tick's lock,
// and one that waits for its document holds no thread.
#include "guide/guide.h"

#include "api/guards.h"
#include "api/routes/routes.h"
#include "guide/guide_documents.h"
#include "http/gate.h"
#include "store/store.h"

namespace solvane {
namespace {

constexpr std::string_view kNoRoom =
    "The studio has too much waiting for its listeners to build the guide just now; ask again";

std::string setting_text(const AppState& app, std::string_view key) {
  return text_at(*store_view(*app.doc_store, Doc::settings), key);
}

/// The store's lock is let go before the document is asked for. The document counts against the
/// requester's network until everyone has let it go.
http::Response guide_response(const AppState& app, const http::Request& request, GuideAsk ask,
                              std::string content_type) {
  if (ask.form != GuideForm::week) ask.station_name = setting_text(app, "stationName");
  if (ask.form != GuideForm::week && ask.form != GuideForm::feed) {
    ask.tagline = setting_text(app, "tagline");
  }
  const auto start = [&app, ask = std::move(ask), content_type = std::move(content_type),
                      schedule = app.scheduler->snapshot(), now = unix_now(),
                      network = http::network_of(request.peer_ip)](http::Completion answer) {
    app.guides->get(
        schedule, ask, now, app.strangers_budget, network,
        [answer, content_type](const http::SharedBytes& document) {
          if (!document) {
            answer(http::text_response(503, std::string(kNoRoom)).with("Retry-After", "10"));
          } else {
            answer(http::content_response(content_type, document));
          }
        });
  };
  return http::Response{.body = http::Deferred{start}}.with("Access-Control-Allow-Origin", "*");
}

std::int64_t week_of(const http::Request& request) {
  return guide_week_offset(request.query_text("week"));
}

constexpr std::string_view kPageType = "text/html; charset=utf-8";

}  // namespace

void add_guide_routes(const Routes& routes) {
  AppState& app = routes.app;
  routes.listener.get("/guide", [&app](const http::Request& request) {
    const GuideForm form = request.query.contains("embed") ? GuideForm::embed : GuideForm::page;
    return guide_response(app, request, {.form = form, .week = week_of(request)},
                          std::string(kPageType));
  });
  routes.listener.get("/api/public/guide", [&app](const http::Request& request) {
    return guide_response(app, request, {.form = GuideForm::week, .week = week_of(request)},
                          "application/json")
        .with("Cache-Control", "no-cache");
  });
  routes.listener.get("/guide.ics", [&app](const http::Request& request) {
    return guide_response(app, request, {.form = GuideForm::feed}, "text/calendar; charset=utf-8");
  });
  routes.studio.get(
      "/api/guide/print", require_session(app, kAnySession, [&app](const http::Request& request) {
        return guide_response(app, request, {.form = GuideForm::print, .week = week_of(request)},
                              std::string(kPageType));
      }));
}

}  // namespace solvane
