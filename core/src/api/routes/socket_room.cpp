// "/api/socket-room": whether this computer may open one more socket, and if not, why. A browser
// cannot read the body of a refused upgrade, so a page asks here to say in words what is wrong.

#include "api/guards.h"
#include "api/routes/routes.h"
#include "base/crypto.h"
#include "base/json.h"

namespace solvane {

void add_socket_room_route(const Routes& routes) {
  AppState& app = routes.app;
  routes.studio.get(
      "/api/socket-room", [&app, sockets = routes.sockets](const http::Request& request) {
        const auto session = session_lookup(app, request);
        if (!session) return http::empty_response(401);
        const auto refused = sockets->refusal(sha256_hex(session->token));
        Json room = refused ? Json{{"room", false}, {"reason", *refused}} : Json{{"room", true}};
        return http::json_response(room).with("Cache-Control", "no-store");
      });
}

}  // namespace solvane
