#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "http/budget.h"

namespace solvane::http {

using SharedBytes = std::shared_ptr<const std::string>;

/// The close code of a socket whose message is longer than it may be, or than the studio can hold
/// beside everything else that peers have sent.
inline constexpr std::uint16_t kCloseTooBig = 1009;

struct WebSocketOptions {
  /// A longer incoming message closes the socket.
  std::size_t max_message_bytes = 64 << 20;
  /// What this socket's messages may hold together with those of the other sockets of the same
  /// peer, besides the whole runtime's budget: unfinished ones, and complete ones that wait for
  /// their answer. The socket that would pass it is closed with `kCloseTooBig`. None: the
  /// runtime's budget alone.
  std::shared_ptr<ByteBudget> peer_budget;
  /// How many messages of `offer_text` and `offer_binary` wait for a slow peer.
  std::size_t offer_backlog = 512;
  /// Reading pauses while this many replies are promised and not yet written.
  std::size_t max_open_replies = 256;
  /// A peer that stays silent this long, although pinged half-way, is gone. Zero waits for ever.
  Duration idle_timeout{};
  /// The period of `on_tick`. Zero for none.
  Duration tick{};
};

/// The sending side of an open socket. Any thread may call it and never waits; after the socket's
/// end every call does nothing.
class WebSocket {
 public:
  virtual ~WebSocket() = default;

  /// Queues a message that is never dropped.
  virtual void send_text(std::string text) = 0;

  /// Queues a message that may be shared with other sockets. When the peer has fallen behind by
  /// the whole backlog, the oldest of these is dropped.
  virtual void offer_text(SharedBytes text) = 0;
  virtual void offer_binary(SharedBytes bytes) = 0;

  /// Back-pressure for requests: each promise, made in `on_text`, is kept by one `send_reply`.
  virtual void promise_reply() = 0;
  /// `held` is given back once the reply is written, or the socket has ended.
  virtual void send_reply(std::string text, HeldBytes held) = 0;

  /// Counts what the handler keeps of a message, such as its parsed form, against the same budgets
  /// as the messages themselves. A handler that cannot hold it closes with `kCloseTooBig`.
  virtual HeldBytes hold() = 0;

  /// Sends what `send_text` queued and then a close frame. No further message is delivered and
  /// `on_close` comes at once, without waiting for the peer's answer; a peer that does not take
  /// part is cut off within seconds.
  virtual void close(std::uint16_t code) = 0;
};

/// The receiving side. Calls come one at a time on a network thread and must not block: what takes
/// a busy lock or touches the disk goes to the `BlockingPool`. `on_close` follows every `on_open`,
/// and the handler is released after it.
class WebSocketHandler {
 public:
  virtual ~WebSocketHandler() = default;

  virtual void on_open(std::shared_ptr<WebSocket> socket) = 0;
  virtual void on_text(std::string_view /*text*/) {}
  virtual void on_binary(std::string_view /*bytes*/) {}
  virtual void on_tick() {}
  virtual void on_close() {}
};

}  // namespace solvane::http
