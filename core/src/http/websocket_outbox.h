#pragma once

// What a socket holds for its peer to read, in the order it was queued, and what that holds of the
// budgets: the part of a socket that other threads touch, kept apart so that its rules can be
// tested without a network.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "http/budget.h"

namespace solvane::http {

/// One message that waits to be written.
struct Outgoing {
  /// Sent as one message.
  std::vector<SharedBytes> pieces;
  bool binary = false;
  bool is_reply = false;
  /// Its place among all messages of the socket, which go out in the order they were queued.
  std::uint64_t serial = 0;
  /// What the request of a reply keeps held until the reply is written.
  HeldBytes held;
  /// The message's pieces that nobody else holds, counted in its peer's share and in the
  /// runtime's total: kept until it is written or dropped.
  HeldBytes in_share;
  HeldBytes in_total;
  /// Its pieces that others hold too, which the outbox counts once in the peer's share for all the
  /// messages that wait with them (`Outbox::count`); none when it waits beyond the share.
  std::vector<const std::string*> shared;
  /// What they were counted in, handed to the last message that held them once it is taken, and
  /// kept until it is written.
  std::vector<HeldBytes> shared_held;

  std::size_t size() const;
};

/// The budgets that an outbox counts what it holds in. Either may be null.
struct UnreadBudgets {
  /// The runtime's, for what the studio holds for peers to read. A piece that others hold too (a
  /// listing, an event sent to every screen) is counted here once by its maker (`share_counted`).
  std::shared_ptr<ByteBudget> total;
  /// The peer's share, across all its sockets: every message whole, a piece that several of one
  /// socket's messages share once for them all (a listing that a screen asks for many times).
  std::shared_ptr<ByteBudget> peer;
};

/// The room that a refusal in place of one reply takes, held from the budgets before its request
/// is read: far more than the words and the id of a screen's request.
inline constexpr std::size_t kRefusalRoom = 512;

/// Two lanes: messages that are never dropped, and offered ones that a peer which has fallen
/// behind does without, oldest first. One thread at a time.
class Outbox {
 public:
  Outbox(UnreadBudgets budgets, std::size_t most_offered, std::size_t most_offered_bytes)
      : budgets_(std::move(budgets)),
        most_offered_(most_offered),
        most_offered_bytes_(most_offered_bytes) {}

  /// Queues a message that is never dropped, making room in the budgets by dropping offered ones.
  /// False, queuing nothing, when they have no room even then.
  bool push_certain(Outgoing message);
  /// Queues a message that may be dropped. Offered messages beyond `most_offered` or
  /// `most_offered_bytes` are dropped oldest first, but the newest is kept whatever its size: it
  /// tells the peer what is true now. When the budgets cannot hold it even once every other offered
  /// message is dropped, one that is all shared pieces (counted once by their maker) is kept alone
  /// beyond the peer's share; any other is refused (false), queuing nothing.
  bool push_offered(Outgoing message);
  /// Queues a reply; when the budgets have no room for it even once the offered messages are
  /// dropped, it goes in the room that `reserve_for_next` held for its refusal if it fits there,
  /// else `refusal` goes in its place, in that room, so that the peer is always answered.
  void push_reply(Outgoing message, std::string refusal);

  /// Holds room for a refusal for each reply promised and not yet queued, and for one more: false
  /// when the budgets have no such room, and then no further request is to be read.
  bool reserve_for_next();
  /// A request was read: the room held for the next is its reply's from now on.
  void promise() { ++promised_; }
  std::size_t reserved() const { return reserves_.size(); }

  /// The message queued first, taken out of the outbox but still counted until it is destroyed.
  std::optional<Outgoing> take_next();
  void drop_offered();
  /// Everything, for the caller to destroy outside its lock.
  std::deque<Outgoing> take_all();

  bool empty() const { return certain_.empty() && offered_.empty(); }
  std::size_t offered_count() const { return offered_.size(); }
  std::size_t offered_bytes() const { return offered_bytes_; }

 private:
  /// A refusal's room, in the peer's share and in the total.
  struct Reserve {
    HeldBytes in_share;
    HeldBytes in_total;
  };

  /// One shared piece and the messages that wait with it.
  struct SharedPiece {
    std::size_t messages = 0;
    HeldBytes held;
  };

  bool count(Outgoing& message, bool offered);
  /// Once a message leaves the outbox: what its shared pieces were counted in is given back, or
  /// handed to it with `hand_over`, when no other message waits with them.
  void release(Outgoing& message, bool hand_over);
  void drop_oldest_offered();
  void queue_certain(Outgoing message);

  const UnreadBudgets budgets_;
  const std::size_t most_offered_;
  const std::size_t most_offered_bytes_;
  std::deque<Outgoing> certain_;
  std::deque<Outgoing> offered_;
  std::deque<Reserve> reserves_;
  std::unordered_map<const std::string*, SharedPiece> shared_;
  std::size_t promised_ = 0;
  std::size_t offered_bytes_ = 0;
  std::uint64_t next_serial_ = 0;
};

}  // namespace solvane::http
