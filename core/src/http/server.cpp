#include "http/server.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "base/log.h"
#include "http/connection.h"
#include "platform/sockets.h"
#include "platform/thread.h"

namespace solvane::http {
namespace {

constexpr int kNetworkThreads = 4;
/// Out of descriptors, accepting fails at once and would spin.
constexpr auto kAcceptBackOff = 100ms;

class Acceptor : public std::enable_shared_from_this<Acceptor> {
 public:
  Acceptor(asio::io_context& context, tcp::acceptor acceptor, Router router, BlockingPool& pool)
      : context_(context),
        acceptor_(std::move(acceptor)),
        router_(std::make_shared<const Router>(std::move(router))),
        pool_(pool) {}

  void accept_next() {
    const asio::any_io_executor strand = asio::make_strand(context_);
    acceptor_.async_accept(
        strand, [self = shared_from_this()](const error_code& error, tcp::socket socket) {
          if (error) return self->accept_later();
          self->accept_next();
          serve_connection(std::move(socket), self->router_, self->pool_);
        });
  }

 private:
  void accept_later() {
    pause_.expires_after(kAcceptBackOff);
    pause_.async_wait([self = shared_from_this()](const error_code&) { self->accept_next(); });
  }

  asio::io_context& context_;
  tcp::acceptor acceptor_;
  asio::steady_timer pause_{context_};
  const std::shared_ptr<const Router> router_;
  BlockingPool& pool_;
};

class TcpListener final : public Listener {
 public:
  TcpListener(asio::io_context& context, BlockingPool& pool) : context_(context), pool_(pool) {}

  error_code bind(const tcp::endpoint& endpoint) {
    error_code error;
    acceptor_.open(endpoint.protocol(), error);
    if (!error) prepare_listening_socket(acceptor_.native_handle());
    if (!error) acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(tcp::acceptor::max_listen_connections, error);
    if (!error) port_ = acceptor_.local_endpoint(error).port();
    return error;
  }

  std::uint16_t port() const override { return port_; }

  void serve(Router router) override {
    std::make_shared<Acceptor>(context_, std::move(acceptor_), std::move(router), pool_)
        ->accept_next();
  }

 private:
  asio::io_context& context_;
  BlockingPool& pool_;
  tcp::acceptor acceptor_{context_};
  std::uint16_t port_ = 0;
};

}  // namespace

struct Runtime::State {
  asio::io_context context{kNetworkThreads};
  asio::executor_work_guard<asio::io_context::executor_type> keep_running{context.get_executor()};
  BlockingPool pool;
  std::vector<std::jthread> threads;
};

Runtime::Runtime() : state_(std::make_unique<State>()) {
  for (int i = 0; i < kNetworkThreads; ++i) {
    state_->threads.push_back(
        start_thread("solvane-net", [&context = state_->context](const std::stop_token&) {
          while (!run_logging_exceptions("network", [&] { context.run(); })) continue;
        }));
  }
}

Runtime::~Runtime() { state_->context.stop(); }

Result<std::unique_ptr<Listener>> Runtime::listen(Interfaces interfaces, std::uint16_t port) {
  using asio::ip::address_v4;
  const auto address = interfaces == Interfaces::all ? address_v4::any() : address_v4::loopback();
  auto listener = std::make_unique<TcpListener>(state_->context, state_->pool);
  if (const error_code error = listener->bind({address, port})) return Failure(error.message());
  return listener;
}

BlockingPool& Runtime::pool() { return state_->pool; }

}  // namespace solvane::http
