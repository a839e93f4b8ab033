/*
 * Takes the studio port first and starts answering on it later. The first step returns a bound
 * listener; the second fills two routers, one for the studio and one for the public port, and
 * moves each into its own listener. The ten route functions receive one shared Routes value, so
 * they work on the same app state, pool and SessionSockets.
 */
#include "api/serve.h"

#include "api/guards.h"
#include "api/routes/routes.h"

namespace solvane {

// Each is defined by a file in routes/.
void add_ads_report_routes(const Routes& routes);
void add_download_routes(const Routes& routes);
void add_guide_routes(const Routes& routes);
void add_link_socket_routes(const Routes& routes);
void add_listener_routes(const Routes& routes);
void add_login_routes(const Routes& routes);
void add_page_routes(const Routes& routes);
void add_phone_socket_route(const Routes& routes);
void add_screen_socket_route(const Routes& routes);
void add_socket_room_route(const Routes& routes);

namespace {

void add_all_routes(const Routes& routes) {
  add_ads_report_routes(routes);
  add_download_routes(routes);
  add_guide_routes(routes);
  add_link_socket_routes(routes);
  add_listener_routes(routes);
  add_login_routes(routes);
  add_page_routes(routes);
  add_phone_socket_route(routes);
  add_screen_socket_route(routes);
  add_socket_room_route(routes);
}

// Takes the router by value, so when the port cannot be bound its routes go with it. The return is
// an ordinary one: the caller carries on and starts the studio.
void serve_listeners(AppState& app, http::Runtime& runtime, http::Router router) {
  const auto interfaces = app.listener_on_lan ? http::Interfaces::all : http::Interfaces::loopback;
  const auto listener = runtime.listen(interfaces, app.listener_port, http::Places::listeners);
  if (!listener) {
    log_event(app.app_logger, "server",
              fmt::format("Listener server port {} unavailable: {}", app.listener_port.load(),
                          listener.error()),
              LogLevel::error);
    return;
  }
  // From here on, readers of listener_port see the port the listener reports, which replaces the
  // configured one.
  app.listener_port = (*listener)->port();
  (*listener)->serve(std::move(router));
}

}  // namespace

Result<std::unique_ptr<http::Listener>> bind_studio_port(http::Runtime& runtime,
                                                         std::uint16_t port) {
  auto listener = runtime.listen(http::Interfaces::all, port);
  if (listener) return listener;
  return fail("Studio port {} is busy ({}). Is Solvane already running?", port, listener.error());
}

void serve(AppState& app, http::Runtime& runtime, http::Listener& studio_listener) {
  http::Router studio_router;
  http::Router listener_router;
  const http::Budgets& budgets = runtime.budgets();
  // The budgets are set before the routes are added and before either port answers, so that no
  // request comes ahead of them.
  app.sent_budget = budgets.sent;
  app.strangers_budget = budgets.strangers;
  app.computer_shares =
      std::make_shared<http::PeerBudgets>(http::kOneComputer.bytes, budgets.paired);
  app.event_bus.count_in(app.sent_budget);
  add_all_routes({app, runtime.pool(), studio_router, listener_router,
                  std::make_shared<SessionSockets>(runtime.pool())});
  serve_listeners(app, runtime, std::move(listener_router));
  studio_listener.serve(std::move(studio_router));
}

}  // namespace solvane
