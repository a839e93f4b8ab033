#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "http/budget.h"

namespace solvane::http {

/// The close code of a socket whose message is longer than it may be, or than the studio can hold
/// beside everything else that peers have sent; also of one whose peer has left unread as much as
/// the studio holds for it.
inline constexpr std::uint16_t kCloseTooBig = 1009;

struct WebSocketOptions {
  /// A longer incoming message closes the socket.
  std::size_t max_message_bytes = 64 << 20;
  /// What this socket's messages may hold together with those of the other sockets of the same
  /// peer, besides the whole runtime's budget: unfinished ones, and complete ones that wait for
  /// their answer. The socket that would pass it is closed with `kCloseTooBig`. None: the
  /// runtime's budget alone.
  std::shared_ptr<ByteBudget> peer_budget;
  /// What this socket holds for its peer to read together with the other sockets of the same peer,
  /// besides the runtime's total: every message queued and not yet written, counted whole whether
  /// it is shared or not. None: the runtime's total alone.
  std::shared_ptr<ByteBudget> peer_unread_budget;
  /// How many messages of `offer_text` and `offer_binary`, and how many bytes of them, wait for a
  /// slow peer; the newest waits whatever its size.
  std::size_t offer_backlog = 512;
  std::size_t offer_backlog_bytes = 16 << 20;
  /// Reading pauses while this many replies are promised and not yet written.
  std::size_t max_open_replies = 256;
  /// For a socket of requests and replies: no request is read before room for a refusal in place
  /// of its reply is held (`kRefusalRoom`), so that a reply without room is answered with its
  /// refusal and the socket stays open. Reading waits meanwhile, for a peer that takes what it
  /// was sent.
  bool reserve_refusals = false;
  /// A peer that stays silent this long, although pinged half-way, is gone. Zero waits for ever.
  /// Whatever this says, a peer that takes nothing of what waits for it for
  /// `TakeWatch::kLongestIdle` (by what it acknowledged, however slowly) is cut off.
  Duration idle_timeout{};
  /// The period of `on_tick`. Zero for none.
  Duration tick{};
  /// Kept until the socket's descriptor is closed, however the socket ends, and let go then: a
  /// seat counted for its peer must not be free while a closing socket still holds a descriptor.
  std::shared_ptr<const void> held_until_closed;
};

/// The sending side of an open socket. Any thread may call it and never waits; after the socket's
/// end every call does nothing.
///
/// Every message waits in the socket until it is written, counted whole in the peer's
/// `peer_unread_budget`; the bytes that nobody else holds (a `send_text`, a piece handed over as
/// its only reference) are counted in the runtime's total too, the others by whoever made them
/// (`share_counted`). A message that cannot get room even once the socket's offered messages are
/// dropped is not queued: a reply gives way to its refusal, any other closes the socket with
/// `kCloseTooBig`. So the studio does not grow for a peer that reads less than it asks for, and a
/// peer that reads keeps its socket.
class WebSocket {
 public:
  virtual ~WebSocket() = default;

  /// Queues a message that is never dropped.
  virtual void send_text(std::string text) = 0;

  /// Queues a message that may be shared with other sockets. When the peer has fallen behind by
  /// the whole backlog, in messages or in bytes, the oldest of these is dropped.
  virtual void offer_text(SharedBytes text) = 0;
  virtual void offer_binary(SharedBytes bytes) = 0;

  /// Back-pressure for requests: each promise, made in `on_text`, is kept by one `send_reply`.
  virtual void promise_reply() = 0;
  /// `held` is given back once the reply is written, or the socket has ended. The reply itself is
  /// counted by the socket as every message is, so `held` need cover only what its request keeps.
  /// `refusal`, a short message, goes in its place when the budgets have no room for it.
  void send_reply(std::string text, HeldBytes held, std::string refusal) {
    send_reply(only_piece(std::move(text)), std::move(held), std::move(refusal));
  }
  /// A reply sent as one message made of `pieces` in their order, so that a large part that other
  /// replies share too (a listing built once for each change) is held once however many wait. A
  /// piece of the reply's own is moved into `pieces` (a braced list copies it) to be counted as
  /// one.
  virtual void send_reply(std::vector<SharedBytes> pieces, HeldBytes held, std::string refusal) = 0;

  /// Counts what the handler keeps of a message, such as its parsed form, against the same budgets
  /// as the messages themselves. A handler that cannot hold it closes with `kCloseTooBig`.
  virtual HeldBytes hold() = 0;

  /// Sends what `send_text` queued and then a close frame. No further message is delivered and
  /// `on_close` comes at once, without waiting for the peer's answer; a peer that does not take
  /// part is cut off within seconds.
  virtual void close(std::uint16_t code) = 0;

 protected:
  /// Made without a braced list, which would hold a second reference while the message is queued.
  static std::vector<SharedBytes> only_piece(SharedBytes bytes) {
    std::vector<SharedBytes> pieces;
    pieces.push_back(std::move(bytes));
    return pieces;
  }
  static std::vector<SharedBytes> only_piece(std::string bytes) {
    return only_piece(std::make_shared<const std::string>(std::move(bytes)));
  }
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
