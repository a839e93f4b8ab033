#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <memory>

#include "base/log.h"
#include "http/connection.h"

namespace solvane::http {
namespace {

namespace websocket = beast::websocket;

constexpr auto kHandshakeTimeout = 30s;
constexpr auto kCloseTimeout = 3s;
/// The input's first room; it doubles as a message needs more.
constexpr std::size_t kFirstInputBytes = 16 << 10;
/// An input buffer that one large message has grown beyond this is given back.
constexpr std::size_t kKeptInputBytes = 256 << 10;

struct Outgoing {
  SharedBytes bytes;
  bool binary = false;
  bool is_reply = false;
  /// Its place among all messages of the socket, which go out in the order they were queued.
  std::uint64_t serial = 0;
  /// What the request of a reply keeps held until the reply is written.
  HeldBytes held;
};

/// The message being read, as much of it as has come. It is held from the budgets before it grows.
struct Input {
  std::unique_ptr<char[]> bytes;
  std::size_t room = 0;
  std::size_t size = 0;
  HeldBytes held;

  std::string_view message() const { return {bytes.get(), size}; }

  /// Room for more: doubled, but never beyond `most`. False when the budgets have none.
  bool grow(std::size_t most) {
    const std::size_t wanted = std::min(std::max(2 * room, kFirstInputBytes), most);
    if (wanted <= room || !held.resize(wanted)) return false;
    auto grown = std::make_unique_for_overwrite<char[]>(wanted);
    std::copy_n(bytes.get(), size, grown.get());
    bytes = std::move(grown);
    room = wanted;
    return true;
  }

  /// Once a message is delivered.
  void clear() {
    size = 0;
    if (room > kKeptInputBytes) free();
  }

  void free() {
    bytes.reset();
    room = 0;
    size = 0;
    held.resize(0);
  }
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
  WebSocketConnection(tcp::socket socket, Upgrade upgrade, Gate::Pass pass,
                      std::shared_ptr<ByteBudget> budget)
      : pass_(std::move(pass)),
        strand_(socket.get_executor()),
        stream_(std::move(socket)),
        options_(std::move(upgrade.options)),
        budget_(std::move(budget)),
        handler_(std::move(upgrade.handler)) {
    input_.held = hold();
  }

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

  void send_text(std::string text) override { queue_certain(std::move(text), {}, false); }
  void send_reply(std::string text, HeldBytes held) override {
    queue_certain(std::move(text), std::move(held), /*is_reply=*/true);
  }
  HeldBytes hold() override { return {budget_, options_.peer_budget}; }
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
  void queue_certain(std::string text, HeldBytes held, bool is_reply) {
    queue({.bytes = std::make_shared<const std::string>(std::move(text)),
           .is_reply = is_reply,
           .held = std::move(held)},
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

  /// A frame at a time, or what of one has come, so that a message is held from the budgets
  /// before its buffer grows.
  void read_next() {
    if (!handler_ || reading_ || refused_ || open_replies_ >= options_.max_open_replies) return;
    // One more than the largest message, so that there is room to read while Beast refuses more.
    if (input_.size == input_.room && !input_.grow(options_.max_message_bytes + 1)) {
      refused_ = true;
      input_.free();
      return close(kCloseTooBig);
    }
    reading_ = true;
    const auto room = asio::buffer(input_.bytes.get() + input_.size, input_.room - input_.size);
    stream_.async_read_some(
        room, [self = shared_from_this()](const error_code& error, std::size_t got) {
          self->reading_ = false;
          if (error) return self->end();
          self->input_.size += got;
          self->stream_.is_message_done() ? self->received() : self->read_next();
        });
  }

  void received() {
    const std::string_view message = input_.message();
    deliver(
        [&] { stream_.got_text() ? handler_->on_text(message) : handler_->on_binary(message); });
    input_.clear();
    read_next();
  }

  void write_next() {
    const auto outbox = outbox_.lock();
    if (outbox->ended) return;
    if (auto next = outbox->take_next()) {
      write(std::move(*next));
    } else if (outbox->close_code) {
      stream_.async_close(websocket::close_reason(*outbox->close_code),
                          [self = shared_from_this()](const error_code&) { self->end(); });
    } else {
      outbox->writing = false;
    }
  }

  void write(Outgoing message) {
    stream_.binary(message.binary);
    const auto bytes = asio::buffer(*message.bytes);
    const bool is_reply = message.is_reply;
    stream_.async_write(bytes, [self = shared_from_this(), is_reply, message = std::move(message)](
                                   const error_code& error, std::size_t) {
      if (error) return self->end();
      if (is_reply) --self->open_replies_;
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
    input_.free();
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
  /// The runtime's budget for what peers have sent; the options hold the peer's own.
  const std::shared_ptr<ByteBudget> budget_;
  /// Null once the socket has ended or was closed from this side.
  std::shared_ptr<WebSocketHandler> handler_;
  Input input_;
  asio::steady_timer tick_timer_{strand_};
  asio::steady_timer close_timer_{strand_};
  bool reading_ = false;
  /// A budget had no room for the message; nothing more is read.
  bool refused_ = false;
  bool ended_ = false;
  std::size_t open_replies_ = 0;
  Guarded<Outbox> outbox_;
};

}  // namespace

void serve_websocket(tcp::socket socket, const WireRequest& request, Upgrade upgrade,
                     Gate::Pass pass, std::shared_ptr<ByteBudget> budget) {
  std::make_shared<WebSocketConnection>(std::move(socket), std::move(upgrade), std::move(pass),
                                        std::move(budget))
      ->accept(request);
}

}  // namespace solvane::http
