#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "base/log.h"
#include "http/connection.h"

namespace solvane::http {
namespace {

namespace websocket = beast::websocket;

constexpr auto kHandshakeTimeout = 30s;
constexpr auto kCloseTimeout = 3s;
/// An input buffer that one large message has grown beyond this is given back.
constexpr std::size_t kKeptInputBytes = 256 << 10;

struct Outgoing {
  SharedBytes bytes;
  bool binary = false;
  bool is_reply = false;
  /// Its place among all messages of the socket, which go out in the order they were queued.
  std::uint64_t serial = 0;
};

/// The part of a socket that other threads touch.
struct Outbox {
  std::deque<Outgoing> certain;
  std::deque<Outgoing> offered;
  std::uint64_t next_serial = 0;
  std::optional<std::uint16_t> close_code;
  /// The strand is writing, or has been told to.
  bool writing = false;
  bool ended = false;

  std::optional<Outgoing> take_next() {
    const bool offered_first =
        !offered.empty() && (certain.empty() || offered.front().serial < certain.front().serial);
    auto& queue = offered_first ? offered : certain;
    if (queue.empty()) return std::nullopt;
    Outgoing next = std::move(queue.front());
    queue.pop_front();
    return next;
  }
};

class WebSocketConnection final : public WebSocket,
                                  public std::enable_shared_from_this<WebSocketConnection> {
 public:
  WebSocketConnection(tcp::socket socket, Upgrade upgrade, Gate::Pass pass)
      : pass_(std::move(pass)),
        strand_(socket.get_executor()),
        stream_(std::move(socket)),
        options_(upgrade.options),
        handler_(std::move(upgrade.handler)) {}

  void accept(const WireRequest& request) {
    const bool watch_idle = options_.idle_timeout > Duration{};
    stream_.set_option(websocket::stream_base::timeout{
        kHandshakeTimeout, watch_idle ? options_.idle_timeout : websocket::stream_base::none(),
        /*keep_alive_pings=*/watch_idle});
    stream_.read_message_max(options_.max_message_bytes);
    stream_.auto_fragment(false);
    // Even without pings, a computer that was switched off must not hold its socket for ever.
    error_code ignored;
    stream_.next_layer().set_option(tcp::socket::keep_alive(true), ignored);
    stream_.async_accept(request, [self = shared_from_this()](const error_code& error) {
      if (!error) self->open();
    });
  }

  void send_text(std::string text) override { queue_certain(std::move(text), /*is_reply=*/false); }
  void send_reply(std::string text) override { queue_certain(std::move(text), /*is_reply=*/true); }
  void offer_text(SharedBytes text) override { queue({std::move(text)}, &Outbox::offered); }
  void offer_binary(SharedBytes bytes) override {
    queue({.bytes = std::move(bytes), .binary = true}, &Outbox::offered);
  }
  void promise_reply() override { ++open_replies_; }

  void close(std::uint16_t code) override {
    const auto outbox = outbox_.lock();
    if (outbox->ended || outbox->close_code) return;
    outbox->close_code = code;
    outbox->offered.clear();
    // The handler is done with the socket now: its end must not wait for a peer that may never
    // answer the close, while the handshake goes on without it.
    asio::post(strand_, [self = shared_from_this()] {
      self->end_after(kCloseTimeout);
      self->release_handler();
    });
    wake_writer(*outbox);
  }

 private:
  void queue_certain(std::string text, bool is_reply) {
    queue({.bytes = std::make_shared<const std::string>(std::move(text)), .is_reply = is_reply},
          &Outbox::certain);
  }

  void queue(Outgoing message, std::deque<Outgoing> Outbox::*lane) {
    const auto outbox = outbox_.lock();
    if (outbox->ended || outbox->close_code) return;
    message.serial = outbox->next_serial++;
    ((*outbox).*lane).push_back(std::move(message));
    if (outbox->offered.size() > options_.offer_backlog) outbox->offered.pop_front();
    wake_writer(*outbox);
  }

  void wake_writer(Outbox& outbox) {
    if (std::exchange(outbox.writing, true)) return;
    asio::post(strand_, [self = shared_from_this()] { self->write_next(); });
  }

  // Everything below runs on the strand.

  void open() {
    deliver([&] { handler_->on_open(shared_from_this()); });
    if (options_.tick > Duration{}) tick_later();
    read_next();
  }

  void read_next() {
    if (!handler_ || reading_ || open_replies_ >= options_.max_open_replies) return;
    reading_ = true;
    stream_.async_read(input_, [self = shared_from_this()](const error_code& error, std::size_t) {
      self->reading_ = false;
      error ? self->end() : self->received();
    });
  }

  void received() {
    const std::string_view message(static_cast<const char*>(input_.data().data()), input_.size());
    deliver(
        [&] { stream_.got_text() ? handler_->on_text(message) : handler_->on_binary(message); });
    input_.clear();
    if (input_.capacity() > kKeptInputBytes) input_.shrink_to_fit();
    read_next();
  }

  void write_next() {
    const auto outbox = outbox_.lock();
    if (outbox->ended) return;
    if (auto next = outbox->take_next()) {
      write(*next);
    } else if (outbox->close_code) {
      stream_.async_close(websocket::close_reason(*outbox->close_code),
                          [self = shared_from_this()](const error_code&) { self->end(); });
    } else {
      outbox->writing = false;
    }
  }

  void write(const Outgoing& message) {
    stream_.binary(message.binary);
    stream_.async_write(asio::buffer(*message.bytes),
                        [self = shared_from_this(), message](const error_code& error, std::size_t) {
                          if (error) return self->end();
                          if (message.is_reply) --self->open_replies_;
                          self->read_next();
                          self->write_next();
                        });
  }

  void tick_later() {
    if (!handler_) return;
    tick_timer_.expires_after(options_.tick);
    tick_timer_.async_wait([self = shared_from_this()](const error_code&) {
      self->deliver([&] { self->handler_->on_tick(); });
      self->tick_later();
    });
  }

  void deliver(const std::function<void()>& call) {
    if (!handler_ || outbox_.lock()->close_code) return;
    if (!run_logging_exceptions("socket", call)) end();
  }

  void end_after(Duration timeout) {
    if (ended_) return;
    close_timer_.expires_after(timeout);
    close_timer_.async_wait([self = shared_from_this()](const error_code&) { self->end(); });
  }

  void end() {
    if (std::exchange(ended_, true)) return;
    *outbox_.lock() = {.ended = true};
    close_timer_.cancel();
    error_code ignored;
    stream_.next_layer().close(ignored);
    release_handler();
  }

  void release_handler() {
    const auto handler = std::exchange(handler_, nullptr);
    if (!handler) return;
    tick_timer_.cancel();
    run_logging_exceptions("socket", [&] { handler->on_close(); });
  }

  /// Given back after the socket has closed.
  const Gate::Pass pass_;
  const asio::any_io_executor strand_;
  websocket::stream<tcp::socket, /*deflateSupported=*/false> stream_;
  const WebSocketOptions options_;
  /// Null once the socket has ended or was closed from this side.
  std::shared_ptr<WebSocketHandler> handler_;
  beast::flat_buffer input_;
  asio::steady_timer tick_timer_{strand_};
  asio::steady_timer close_timer_{strand_};
  bool reading_ = false;
  bool ended_ = false;
  std::size_t open_replies_ = 0;
  Guarded<Outbox> outbox_;
};

}  // namespace

void serve_websocket(tcp::socket socket, const WireRequest& request, Upgrade upgrade,
                     Gate::Pass pass) {
  std::make_shared<WebSocketConnection>(std::move(socket), std::move(upgrade), std::move(pass))
      ->accept(request);
}

}  // namespace solvane::http
