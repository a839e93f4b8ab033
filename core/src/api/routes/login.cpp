// The two ways to a session, a launch link and pairing, and the way out.

#include <algorithm>

#include "api/guards.h"
#include "api/routes/routes.h"
#include "auth/auth_state.h"
#include "auth/pairing.h"
#include "base/text.h"

namespace solvane {
namespace {

constexpr std::chrono::seconds kPairedCookieLifetime = std::chrono::days(400);

constexpr std::string_view kLaunchPages[] = {"/presenter", "/rundown",    "/recorder",
                                             "/dj",        "/traffic",    "/producer",
                                             "/studio",    "/api/ads/doc"};

// The page is compared without its query: "/dj?slot=2" is looked up as "/dj" and kept whole.
// "/dj?x=%20" falls back to "/studio" because of the percent sign. The character test also keeps
// line breaks out of the redirect's header.
std::string launch_target(const std::string& wanted) {
  const bool known = std::ranges::count(kLaunchPages, wanted.substr(0, wanted.find('?'))) > 0;
  const bool plain = std::ranges::all_of(wanted, [](char c) {
    return is_ascii_alphanumeric(c) || contains("/?=&-_", {&c, 1});
  });
  return known && plain ? wanted : "/studio";
}

http::Response launch_login(AppState& app, const http::Request& request) {
  // The token is redeemed before the target is looked at, so an unknown target still logs in and
  // lands on "/studio".
  const auto token =
      auth_redeem_launch_token(*app.security_state, request.query_text("t"), monotonic_now());
  if (!token) return http::text_response(403, "Launch link expired — restart Kestrava Solvane.");
  return http::redirect(303, launch_target(request.query_text("to")))
      .with("Set-Cookie", session_cookie(*token, kLaunchCookieLifetime));
}

// Parameters, spaces and case do not count: "Application/JSON; charset=utf-8" passes, and so does
// "application/ld+json". A missing header is read as empty and fails.
bool declares_json(const http::Request& request) {
  const std::string_view declared = request.header("Content-Type").value_or("");
  const std::string type = ascii_lower(trim(declared.substr(0, declared.find(';'))));
  return type == "application/json" ||
         (type.starts_with("application/") && type.ends_with("+json"));
}

http::Response pair_login(AppState& app, const http::Request& request) {
  if (!declares_json(request)) {
    return http::text_response(415, "Expected request with `Content-Type: application/json`");
  }
  const auto body = json_parse(request.body);
  if (!body) {
    return http::text_response(400, "Failed to parse the request body as JSON: " + body.error());
  }
  const PairRequest asked{text_at(*body, "code"), text_at(*body, "name"), request.peer_ip};
  // Reached only with a body that parsed. A refusal returns its reason with 403 before anything is
  // logged or saved.
  const auto paired = auth_pair(*app.security_state, asked, monotonic_now());
  if (!paired) return http::json_response({{"error", paired.error()}, {"ok", false}}, 403);

  log_event(
      app.app_logger, "security",
      fmt::format("New {} computer paired: {} ({})", paired->role, asked.name, asked.peer_ip));
  // Saved before the cookie goes out, so the new computer is handed to the store by the time it
  // gets its session.
  save_paired_computers(*app.doc_store, *app.security_state);
  return http::json_response(
             {{"ok", true}, {"redirect", "/" + paired->role}, {"role", paired->role}})
      .with("Set-Cookie", session_cookie(paired->token, kPairedCookieLifetime));
}

/// The session ends on the studio too, so that a copy of the cookie opens nothing afterwards.
http::Response logout(AppState& app, const http::Request& request) {
  // The list is saved only when a session was really ended. The redirect and the cookie's removal
  // follow in any case, so a browser with a stale cookie is cleared too.
  if (const auto session = session_lookup(app, request);
      session && auth_end_session(*app.security_state, *session)) {
    save_paired_computers(*app.doc_store, *app.security_state);
  }
  return http::redirect(303, "/pair")
      .with("Set-Cookie", fmt::format("{}=; Path=/; Max-Age=0", kSessionCookie));
}

/// A launch link, or a request with the session that one opened: the studio's own windows, whose
/// connections keep their places however many others from this computer take nothing.
bool is_own_window(const AppState& app, const http::Request& request) {
  const AuthState& auth = *app.security_state;
  // The browser may have no session cookie yet at this point, so the token in the link is asked
  // about instead. This only looks whether it is pending; launch_login redeems it afterwards.
  if (request.path == "/auth/launch") {
    return auth_launch_token_pending(auth, request.query_text("t"), monotonic_now());
  }
  const auto token = session_token(request);
  return token && auth_is_launch_session(auth, *token);
}

}  // namespace

void add_login_routes(const Routes& routes) {
  // The handlers keep references to the application state, which must outlive the routes.
  routes.studio.keep_places_of(std::bind_front(is_own_window, std::cref(routes.app)));
  routes.studio.get("/auth/launch", std::bind_front(launch_login, std::ref(routes.app)));
  routes.studio.post("/auth/pair", std::bind_front(pair_login, std::ref(routes.app)));
  routes.studio.get("/auth/logout", std::bind_front(logout, std::ref(routes.app)));
}

}  // namespace solvane
