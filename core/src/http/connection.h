#pragma once

// Internal to this module: it brings in Asio and Beast.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "base/clock.h"
#include "http/blocking_pool.h"
#include "http/budget.h"
#include "http/gate.h"
#include "http/router.h"

namespace solvane::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using boost::system::error_code;

using WireRequest = beast::http::request<beast::http::string_body>;

// The socket's executor is a strand, so a connection's handlers never overlap.

/// What the gate let in, how long it may take to ask, and what it may hold both ways.
struct Admitted {
  Gate::Pass pass;
  Duration request_timeout;
  Budgets budgets;
};

/// Answers one request after another until the connection ends or changes its protocol.
void serve_connection(tcp::socket socket, std::shared_ptr<const Router> router, BlockingPool& pool,
                      Admitted admitted);

/// Completes the handshake and serves the WebSocket until it ends. Its messages are held from the
/// runtime's `budgets` and the upgrade's own.
void serve_websocket(tcp::socket socket, const WireRequest& request, Upgrade upgrade,
                     Gate::Pass pass, const Budgets& budgets);

}  // namespace solvane::http
