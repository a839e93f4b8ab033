#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <memory>

#include "base/log.h"
#include "http/connection.h"
#include "http/take_watch.h"
#include "http/websocket_outbox.h"
#include "platform/sockets.h"

namespace solvane::http {
namespace {

namespace websocket = beast::websocket;

constexpr auto kHandshakeTimeout = 30s;
constexpr auto kCloseTimeout = 3s;
/// The input's first room; it doubles as a message needs more.
constexpr std::size_t kFirstInputBytes = 16 << 10;
/// An input buffer that one large message has grown beyond this is given back.
constexpr std::size_t kKeptInputBytes = 256 << 10;
/// The most of a message that one frame carries.
constexpr std::size_t kFrameBytes = 256 << 10;
/// How often a socket looks whether its peer has taken anything of what waits for it.
constexpr auto kWatchPeriod = 1s;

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

/// How far a message has been written.
struct WrittenTo {
  std::size_t piece = 0;
  std::size_t offset = 0;

  void skip_empty(const std::vector<SharedBytes>& pieces) {
    while (piece < pieces.size() && offset == pieces[piece]->size()) {
      ++piece;
      offset = 0;
    }
  }
};

/// The part of a socket that other threads touch.
struct Shared {
  explicit Shared(Outbox queued) : outbox(std::move(queued)) {}

  Outbox outbox;
  std::optional<std::uint16_t> close_code;
  /// The strand is writing, or has been told to.
  bool writing = false;
  bool ended = false;
};

class WebSocketConnection final : public WebSocket,
                                  public std::enable_shared_from_this<WebSocketConnection> {
 public:
  WebSocketConnection(tcp::socket socket, Upgrade upgrade, Gate::Pass pass, const Budgets& budgets)
      : pass_(std::move(pass)),
        strand_(socket.get_executor()),
        stream_(std::move(socket)),
        // Taken out of the options, which last as long as the connection: whoever still holds the
        // socket after its end (a request that has yet to answer) must not keep it.
        held_until_closed_(std::move(upgrade.options.held_until_closed)),
        options_(std::move(upgrade.options)),
        budget_(budgets.all),
        sent_budget_(budgets.sent),
        handler_(std::move(upgrade.handler)),
        shared_(Outbox({.total = sent_budget_, .peer = options_.peer_unread_budget},
                       options_.offer_backlog, options_.offer_backlog_bytes)) {
    input_.held = hold();
  }

  ~WebSocketConnection() override {
    // Before what is held until then is let go, also when the handshake never completed.
    error_code ignored;
    stream_.next_layer().close(ignored);
  }

  void accept(const WireRequest& request) {
    // Chosen to make room for a newer connection: its place already counts as free.
    pass_.on_drop([connection = weak_from_this(), strand = strand_] {
      asio::post(strand, [connection] {
        const auto self = connection.lock();
        if (!self) return;
        error_code ignored;
        self->stream_.next_layer().set_option(asio::socket_base::linger(true, 0), ignored);
        self->end();
      });
    });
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

  void send_text(std::string text) override {
    queue({.pieces = only_piece(std::move(text))}, &Outbox::push_certain);
  }
  using WebSocket::send_reply;
  void send_reply(std::vector<SharedBytes> pieces, HeldBytes held, std::string refusal) override {
    const auto shared = shared_.lock();
    if (shared->ended || shared->close_code) return;
    shared->outbox.push_reply(
        {.pieces = std::move(pieces), .is_reply = true, .held = std::move(held)},
        std::move(refusal));
    wake_writer(*shared);
  }
  HeldBytes hold() override { return {budget_, options_.peer_budget}; }
  void offer_text(SharedBytes text) override {
    queue({.pieces = only_piece(std::move(text))}, &Outbox::push_offered);
  }
  void offer_binary(SharedBytes bytes) override {
    queue({.pieces = only_piece(std::move(bytes)), .binary = true}, &Outbox::push_offered);
  }
  void promise_reply() override {
    ++open_replies_;
    if (options_.reserve_refusals) shared_.lock()->outbox.promise();
  }

  void close(std::uint16_t code) override { close_locked(*shared_.lock(), code); }

 private:
  void queue(Outgoing message, bool (Outbox::*push)(Outgoing)) {
    const auto shared = shared_.lock();
    if (shared->ended || shared->close_code) return;
    if (!(shared->outbox.*push)(std::move(message))) {
      // An offered message may always be done without; only one that must arrive costs the socket.
      if (push == &Outbox::push_certain) close_locked(*shared, kCloseTooBig);
      return;
    }
    wake_writer(*shared);
  }

  void close_locked(Shared& shared, std::uint16_t code) {
    if (shared.ended || shared.close_code) return;
    shared.close_code = code;
    shared.outbox.drop_offered();
    // The handler is done with the socket now: its end must not wait for a peer that may never
    // answer the close, while the handshake goes on without it.
    asio::post(strand_, [self = shared_from_this()] {
      self->end_after(kCloseTimeout);
      self->release_handler();
    });
    wake_writer(shared);
  }

  void wake_writer(Shared& shared) {
    if (std::exchange(shared.writing, true)) return;
    asio::post(strand_, [self = shared_from_this()] { self->write_next(); });
  }

  // Everything below runs on the strand.

  void open() {
    deliver([&] { handler_->on_open(shared_from_this()); });
    if (options_.tick > Duration{}) tick_later();
    watch_later();
    read_next();
  }

  /// A frame at a time, or what of one has come, so that a message is held from the budgets
  /// before its buffer grows.
  void read_next() {
    if (!handler_ || reading_ || refused_ || open_replies_ >= options_.max_open_replies) return;
    // Tried again whenever something is written, and by the watch.
    if (input_.size == 0 && options_.reserve_refusals &&
        !shared_.lock()->outbox.reserve_for_next()) {
      return;
    }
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
    const auto shared = shared_.lock();
    if (shared->ended) return;
    if (auto next = shared->outbox.take_next()) {
      stream_.binary(next->binary);
      writing_ = true;
      write_frame(std::make_shared<Outgoing>(std::move(*next)), {});
    } else if (shared->close_code) {
      stream_.async_close(websocket::close_reason(*shared->close_code),
                          [self = shared_from_this()](const error_code&) { self->end(); });
    } else {
      shared->writing = false;
    }
  }

  /// A message goes out a frame at a time, so that what its peer takes shows while it is written:
  /// one on a slow line takes long over a large one.
  void write_frame(std::shared_ptr<Outgoing> message, WrittenTo at) {
    std::vector<asio::const_buffer> frame;
    std::size_t bytes = 0;
    at.skip_empty(message->pieces);
    while (at.piece < message->pieces.size() && bytes < kFrameBytes) {
      const std::string& piece = *message->pieces[at.piece];
      const std::size_t part = std::min(piece.size() - at.offset, kFrameBytes - bytes);
      frame.push_back(asio::buffer(piece.data() + at.offset, part));
      bytes += part;
      at.offset += part;
      at.skip_empty(message->pieces);
    }
    const bool last = at.piece == message->pieces.size();
    stream_.async_write_some(last, frame,
                             [self = shared_from_this(), message = std::move(message), at, last](
                                 const error_code& error, std::size_t written) {
                               if (error) return self->end();
                               self->written_ += written;
                               if (!last) return self->write_frame(message, at);
                               self->writing_ = false;
                               if (message->is_reply) --self->open_replies_;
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

  /// A peer that takes nothing of what waits for it, in the socket or in the system's buffer, is
  /// cut off: it would keep its messages, its descriptor and its seat for ever.
  void watch_later() {
    watch_timer_.expires_after(kWatchPeriod);
    watch_timer_.async_wait([self = shared_from_this()](const error_code& error) {
      if (error || self->ended_) return;
      const std::size_t unacknowledged =
          socket_unacknowledged_bytes(self->stream_.next_layer().native_handle()).value_or(0);
      const bool waiting =
          self->writing_ || unacknowledged > 0 || !self->shared_.lock()->outbox.empty();
      const std::uint64_t taken =
          self->written_ - std::min<std::uint64_t>(unacknowledged, self->written_);
      if (self->taking_.given_up(taken, waiting, monotonic_now())) {
        log_info("A socket whose peer took nothing for {} s was cut off",
                 TakeWatch::kLongestIdle.count());
        // Reset, so that the system does not keep on offering what it holds to a peer that takes
        // nothing.
        error_code ignored;
        self->stream_.next_layer().set_option(asio::socket_base::linger(true, 0), ignored);
        return self->end();
      }
      // Room for the next request's refusal may have come from another socket of its peer.
      self->read_next();
      self->watch_later();
    });
  }

  void deliver(const std::function<void()>& call) {
    if (!handler_ || shared_.lock()->close_code) return;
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
    std::deque<Outgoing> unsent;
    {
      const auto shared = shared_.lock();
      shared->ended = true;
      unsent = shared->outbox.take_all();
    }
    unsent.clear();
    close_timer_.cancel();
    watch_timer_.cancel();
    error_code ignored;
    stream_.next_layer().close(ignored);
    held_until_closed_.reset();
    release_handler();
  }

  void release_handler() {
    const auto handler = std::exchange(handler_, nullptr);
    if (!handler) return;
    tick_timer_.cancel();
    run_logging_exceptions("socket", [&] { handler->on_close(); });
  }

  /// Given back after the socket has closed.
  Gate::Pass pass_;
  const asio::any_io_executor strand_;
  websocket::stream<tcp::socket, /*deflateSupported=*/false> stream_;
  /// Let go once the descriptor is closed.
  std::shared_ptr<const void> held_until_closed_;
  const WebSocketOptions options_;
  /// The runtime's budget for what peers have sent; the options hold the peer's own.
  const std::shared_ptr<ByteBudget> budget_;
  /// The runtime's budget for what the studio holds for peers to read.
  const std::shared_ptr<ByteBudget> sent_budget_;
  /// Null once the socket has ended or was closed from this side.
  std::shared_ptr<WebSocketHandler> handler_;
  Input input_;
  asio::steady_timer tick_timer_{strand_};
  asio::steady_timer close_timer_{strand_};
  asio::steady_timer watch_timer_{strand_};
  bool reading_ = false;
  /// A budget had no room for the message; nothing more is read.
  bool refused_ = false;
  bool ended_ = false;
  /// A message is being written.
  bool writing_ = false;
  /// What has been handed to the system, of every message.
  std::uint64_t written_ = 0;
  TakeWatch taking_{monotonic_now()};
  std::size_t open_replies_ = 0;
  Guarded<Shared> shared_;
};

}  // namespace

void serve_websocket(tcp::socket socket, const WireRequest& request, Upgrade upgrade,
                     Gate::Pass pass, const Budgets& budgets) {
  std::make_shared<WebSocketConnection>(std::move(socket), std::move(upgrade), std::move(pass),
                                        budgets)
      ->accept(request);
}

}  // namespace solvane::http
