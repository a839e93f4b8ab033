/*
 * Runs blocking TCP exchanges on top of asynchronous Asio operations, so that connecting, writing
 * and reading can each be given a time-out. Both public senders own a private io_context and
 * socket, and go through one shared helper to connect and write. Each step starts a single
 * operation, whose handler stores its result in an optional, and then runs the context until the
 * handler has run or time is up. Name look-up is the exception: it is synchronous and has no
 * time-out.
 */
#include "net/tcp_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <optional>

namespace solvane {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

/// Runs the one operation started on the context, or cancels it when it takes too long.
error_code finish_within(asio::io_context& context, tcp::socket& socket,
                         const std::optional<error_code>& outcome, Duration timeout) {
  // A context that ran out of work stays stopped, and running it again would return at once.
  // Without the restart, the write that follows a connect would look like a time-out.
  context.restart();
  context.run_for(timeout);
  if (outcome) return *outcome;
  error_code ignored;
  // Closing the socket cancels the pending operation, and the second run lets its handler finish.
  // The handler refers to locals of the caller, so it must not be left pending when they go out of
  // scope.
  socket.close(ignored);
  context.run();
  return asio::error::timed_out;
}

}  // namespace

Result<Endpoint> resolve_first(std::string_view host, std::uint16_t port) {
  error_code error;
  const auto numeric = asio::ip::make_address(host, error);
  if (!error) return Endpoint{numeric.to_string(), port};
  asio::io_context context;
  const auto found = tcp::resolver(context).resolve(host, "", error);
  if (error) return Failure(error.message());
  if (found.empty()) return Failure("bad address");
  return Endpoint{found.begin()->endpoint().address().to_string(), port};
}

namespace {

/// Connects and writes every byte; the socket stays open for whatever comes next.
error_code connect_and_write(asio::io_context& context, tcp::socket& socket, const Endpoint& to,
                             std::string_view bytes, Duration connect_timeout,
                             Duration write_timeout) {
  error_code error;
  const auto address = asio::ip::make_address(to.ip, error);
  if (error) return error;
  std::optional<error_code> connected;
  socket.async_connect({address, to.port}, [&](error_code e) { connected = e; });
  if (const error_code e = finish_within(context, socket, connected, connect_timeout)) return e;
  std::optional<error_code> written;
  asio::async_write(socket, asio::buffer(bytes), [&](error_code e, std::size_t) { written = e; });
  return finish_within(context, socket, written, write_timeout);
}

void hang_up(tcp::socket& socket) {
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace

Result<> tcp_send_once(const Endpoint& to, std::string_view bytes, Duration connect_timeout,
                       Duration write_timeout) {
  asio::io_context context;
  tcp::socket socket(context);
  if (const error_code e =
          connect_and_write(context, socket, to, bytes, connect_timeout, write_timeout)) {
    return Failure(e.message());
  }
  hang_up(socket);
  return {};
}

Result<std::string> tcp_ask(std::string_view host, std::uint16_t port, std::string_view bytes,
                            Duration timeout, std::size_t answer_limit) {
  const auto to = resolve_first(host, port);
  if (!to) return Failure(to.error());
  asio::io_context context;
  tcp::socket socket(context);
  if (const error_code e = connect_and_write(context, socket, *to, bytes, timeout, timeout)) {
    return Failure(e.message());
  }
  std::string answer(answer_limit, '\0');
  std::optional<error_code> read;
  std::size_t got = 0;
  asio::async_read(socket, asio::buffer(answer), [&](error_code e, std::size_t n) {
    read = e;
    got = n;
  });
  const error_code e = finish_within(context, socket, read, timeout);
  // The read ends without an error only when the buffer is full; a peer that hangs up earlier
  // gives eof. With a limit of 1024 and 300 bytes before the hang-up, got is 300 and the answer is
  // cut to that. After a time-out the bytes read so far are dropped.
  if (e && e != asio::error::eof) return Failure(e.message());
  answer.resize(got);
  hang_up(socket);
  return answer;
}

}  // namespace solvane
