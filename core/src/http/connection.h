#pragma once

// Internal to this module: it brings in Asio and Beast.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/blocking_pool.h"
#include "http/router.h"

namespace solvane::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using boost::system::error_code;

using WireRequest = beast::http::request<beast::http::string_body>;

// The socket's executor is a strand, so a connection's handlers never overlap.

/// Answers one request after another until the connection ends or changes its protocol.
void serve_connection(tcp::socket socket, std::shared_ptr<const Router> router, BlockingPool& pool);

/// Completes the handshake and serves the WebSocket until it ends.
void serve_websocket(tcp::socket socket, const WireRequest& request, Upgrade upgrade);

}  // namespace solvane::http
