#include "http/server.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "base/log.h"
#include "http/connection.h"
#include "http/gate.h"
#include "platform/sockets.h"
#include "platform/system.h"
#include "platform/thread.h"

namespace solvane::http {
namespace {

constexpr int kNetworkThreads = 4;
/// Out of descriptors, accepting fails at once and would spin.
constexpr auto kAcceptBackOff = 100ms;
/// Descriptors kept for documents, logs, encoders' pipes, library scans and the phone: a quarter of
/// the process's, up to this many.
constexpr std::size_t kMostKept = 2048;
/// A new connection beyond this many waiting, on both ports together (each its part, as of the
/// places), makes room by closing one that has waited longest for its request, so anyone who asks
/// at once is served, however many stall.
constexpr std::size_t kMostWaiting = 2000;

struct Port {
  std::shared_ptr<const Router> router;
  BlockingPool& pool;
  Gate& gate;
  const ConnectionLimits& limits;
  const Budgets& budgets;
};

class Acceptor : public std::enable_shared_from_this<Acceptor> {
 public:
  Acceptor(asio::io_context& context, tcp::acceptor acceptor, Port port)
      : context_(context), acceptor_(std::move(acceptor)), port_(std::move(port)) {}

  void accept_next() {
    const asio::any_io_executor strand = asio::make_strand(context_);
    acceptor_.async_accept(strand, [self = shared_from_this()](const error_code& error,
                                                               tcp::socket socket) {
      if (error) return self->accept_later();
      // Before the next is accepted: the gate counts connections in the order they came.
      auto pass = self->admit(socket);
      self->accept_next();
      if (!pass) return;
      serve_connection(std::move(socket), self->port_.router, self->port_.pool,
                       {std::move(*pass), self->port_.limits.request_timeout, self->port_.budgets});
    });
  }

 private:
  std::optional<Gate::Pass> admit(const tcp::socket& socket) const {
    error_code error;
    const asio::ip::address peer = socket.remote_endpoint(error).address();
    if (error) return std::nullopt;
    return port_.gate.admit(peer.to_string());
  }

  void accept_later() {
    pause_.expires_after(kAcceptBackOff);
    pause_.async_wait([self = shared_from_this()](const error_code&) { self->accept_next(); });
  }

  asio::io_context& context_;
  tcp::acceptor acceptor_;
  asio::steady_timer pause_{context_};
  const Port port_;
};

class TcpListener final : public Listener {
 public:
  TcpListener(asio::io_context& context, BlockingPool& pool, Gate& gate,
              const ConnectionLimits& limits, const Budgets& budgets)
      : context_(context), pool_(pool), gate_(gate), limits_(limits), budgets_(budgets) {}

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
    const Port port{std::make_shared<const Router>(std::move(router)), pool_, gate_, limits_,
                    budgets_};
    std::make_shared<Acceptor>(context_, std::move(acceptor_), port)->accept_next();
  }

 private:
  asio::io_context& context_;
  BlockingPool& pool_;
  Gate& gate_;
  const ConnectionLimits& limits_;
  const Budgets& budgets_;
  tcp::acceptor acceptor_{context_};
  std::uint16_t port_ = 0;
};

}  // namespace

ConnectionLimits ConnectionLimits::for_this_process() {
  const auto descriptors = open_descriptor_limit();
  // A quarter of the places for the studio port, which the station's own computers use, and the
  // rest for the listeners.
  if (!descriptors) {
    return {.waiting = kMostWaiting, .open = SIZE_MAX, .listener_places = SIZE_MAX / 4 * 3};
  }
  const std::size_t open = *descriptors - std::min(*descriptors / 4, kMostKept);
  // A flood from one network that takes nothing pins at most a quarter of either port's places;
  // it is the open bound's choice of who gives way that keeps the others' way in.
  return {.waiting = std::min(kMostWaiting, open / 4),
          .open = open,
          .listener_places = open - open / 4,
          .idle_share = open / 4};
}

namespace {

/// As much of `amount` as `part` is of `whole`.
std::size_t part_of(std::size_t amount, std::size_t part, std::size_t whole) {
  if (amount == SIZE_MAX || part == whole) return amount;
  return static_cast<std::size_t>(static_cast<long double>(amount) * part / whole);
}

/// The limits of one kind of places: their part of the open bound, and as much of the bounds of
/// waiting connections and of those one network holds that take nothing.
ConnectionLimits limits_of(ConnectionLimits limits, Places places) {
  const std::size_t listeners = std::min(limits.listener_places, limits.open);
  const std::size_t open = places == Places::listeners ? listeners : limits.open - listeners;
  limits.waiting = part_of(limits.waiting, open, limits.open);
  limits.idle_share = part_of(limits.idle_share, open, limits.open);
  limits.open = open;
  return limits;
}

}  // namespace

struct Runtime::State {
  explicit State(const ConnectionLimits& limits)
      : limits(limits),
        studio_gate(limits_of(limits, Places::studio)),
        listener_gate(limits_of(limits, Places::listeners)),
        budgets(budgets_for(limits)),
        listener_budgets(for_listeners(budgets)) {}

  static Budgets budgets_for(const ConnectionLimits& limits) {
    const auto sent = std::make_shared<ByteBudget>(limits.sent_bytes);
    return {.all = std::make_shared<ByteBudget>(limits.held_bytes),
            .bodies = std::make_shared<ByteBudget>(limits.body_bytes),
            .bodies_by_peer = std::make_shared<PeerBudgets>(limits.body_bytes_per_peer),
            .sent = sent,
            .sent_by_peer = std::make_shared<PeerBudgets>(limits.sent_bytes_per_peer),
            .paired = std::make_shared<ByteBudget>(limits.paired_bytes, sent),
            .strangers = std::make_shared<ByteBudget>(limits.strangers_bytes, sent)};
  }

  /// The listener port's peers are all strangers: what is sent to them on their own comes from
  /// strangers' share, not from the whole that the paired computers and the shared builds need.
  static Budgets for_listeners(Budgets budgets) {
    budgets.sent = budgets.strangers;
    return budgets;
  }

  const ConnectionLimits limits;
  Gate studio_gate;
  Gate listener_gate;
  const Budgets budgets;
  const Budgets listener_budgets;
  asio::io_context context{kNetworkThreads};
  asio::executor_work_guard<asio::io_context::executor_type> keep_running{context.get_executor()};
  BlockingPool pool;
  std::vector<std::jthread> threads;
};

Runtime::Runtime(const ConnectionLimits& limits) : state_(std::make_unique<State>(limits)) {
  for (int i = 0; i < kNetworkThreads; ++i) {
    state_->threads.push_back(
        start_thread("solvane-net", [&context = state_->context](const std::stop_token&) {
          while (!run_logging_exceptions("network", [&] { context.run(); })) continue;
        }));
  }
}

Runtime::~Runtime() { state_->context.stop(); }

Result<std::unique_ptr<Listener>> Runtime::listen(Interfaces interfaces, std::uint16_t port,
                                                  Places places) {
  using asio::ip::address_v4;
  const auto address = interfaces == Interfaces::all ? address_v4::any() : address_v4::loopback();
  const bool listeners = places == Places::listeners;
  Gate& gate = listeners ? state_->listener_gate : state_->studio_gate;
  auto listener =
      std::make_unique<TcpListener>(state_->context, state_->pool, gate, state_->limits,
                                    listeners ? state_->listener_budgets : state_->budgets);
  if (const error_code error = listener->bind({address, port})) return Failure(error.message());
  return listener;
}

BlockingPool& Runtime::pool() { return state_->pool; }

const Budgets& Runtime::budgets() const { return state_->budgets; }

}  // namespace solvane::http
