#include "http/websocket_outbox.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace solvane::http {

std::size_t Outgoing::size() const {
  return std::accumulate(
      pieces.begin(), pieces.end(), std::size_t{0},
      [](std::size_t sum, const SharedBytes& piece) { return sum + (piece ? piece->size() : 0); });
}

bool Outbox::count(Outgoing& message, bool offered) {
  // The caller handed over its only reference: nobody else has counted it in the total.
  std::size_t alone = 0;
  std::vector<const std::string*> shared;
  for (const SharedBytes& piece : message.pieces) {
    if (!piece) continue;
    if (piece.use_count() == 1) {
      alone += piece->size();
    } else if (std::ranges::find(shared, piece.get()) == shared.end()) {
      shared.push_back(piece.get());
    }
  }
  message.in_share = HeldBytes(budgets_.peer, nullptr);
  message.in_total = HeldBytes(budgets_.total, nullptr);
  // Room for the shared pieces that no message waits with yet; looked at again once offered
  // messages have been dropped, which may have held some.
  std::vector<std::pair<const std::string*, HeldBytes>> fresh;
  const auto room = [&] {
    fresh.clear();
    if (!message.in_share.resize(alone) || !message.in_total.resize(alone)) return false;
    for (const std::string* piece : shared) {
      if (shared_.contains(piece)) continue;
      HeldBytes held(budgets_.peer, nullptr);
      if (!held.resize(piece->size())) return false;
      fresh.emplace_back(piece, std::move(held));
    }
    return true;
  };
  while (!room()) {
    fresh.clear();
    message.in_share.resize(0);
    message.in_total.resize(0);
    // The newest of what every screen is told, held by its maker and counted there: holding it
    // here too costs nothing more, and the peer learns what is true now rather than nothing.
    if (offered_.empty()) return offered && alone == 0;
    drop_oldest_offered();
  }
  for (auto& [piece, held] : fresh) shared_[piece].held = std::move(held);
  for (const std::string* piece : shared) ++shared_[piece].messages;
  message.shared = std::move(shared);
  return true;
}

void Outbox::release(Outgoing& message, bool hand_over) {
  for (const std::string* piece : std::exchange(message.shared, {})) {
    const auto found = shared_.find(piece);
    if (--found->second.messages > 0) continue;
    if (hand_over) message.shared_held.push_back(std::move(found->second.held));
    shared_.erase(found);
  }
}

bool Outbox::push_certain(Outgoing message) {
  if (!count(message, false)) return false;
  queue_certain(std::move(message));
  return true;
}

void Outbox::queue_certain(Outgoing message) {
  message.serial = next_serial_++;
  certain_.push_back(std::move(message));
}

void Outbox::push_reply(Outgoing message, std::string refusal) {
  Reserve reserve;
  if (promised_ > 0) --promised_;
  if (!reserves_.empty()) {
    reserve = std::move(reserves_.front());
    reserves_.pop_front();
  }
  if (count(message, false)) return queue_certain(std::move(message));
  // A reply no larger than its refusal goes itself, in the room held for either.
  if (message.size() <= std::min(reserve.in_share.size(), reserve.in_total.size())) {
    message.in_share = std::move(reserve.in_share);
    message.in_total = std::move(reserve.in_total);
    return queue_certain(std::move(message));
  }
  Outgoing instead{.is_reply = true};
  instead.pieces.push_back(std::make_shared<const std::string>(std::move(refusal)));
  // What the reply held (the room of its answer, for one made outside the socket) is given back
  // with it, unless the refusal is longer than its room (an id of unusual size): then its request
  // holds that in what the peer sent until it is written.
  const std::size_t size = instead.size();
  if (!reserve.in_share.resize(std::max(size, reserve.in_share.size())) ||
      !reserve.in_total.resize(std::max(size, reserve.in_total.size()))) {
    instead.held = std::move(message.held);
  }
  instead.in_share = std::move(reserve.in_share);
  instead.in_total = std::move(reserve.in_total);
  queue_certain(std::move(instead));
}

bool Outbox::reserve_for_next() {
  while (reserves_.size() < promised_ + 1) {
    Reserve room{HeldBytes(budgets_.peer, nullptr), HeldBytes(budgets_.total, nullptr)};
    // Events wait for a peer that reads; a request is read only once its answer can be told.
    if (!room.in_share.resize(kRefusalRoom) || !room.in_total.resize(kRefusalRoom)) {
      if (offered_.empty()) return false;
      drop_oldest_offered();
      continue;
    }
    reserves_.push_back(std::move(room));
  }
  return true;
}

bool Outbox::push_offered(Outgoing message) {
  if (!count(message, true)) return false;
  message.serial = next_serial_++;
  offered_bytes_ += message.size();
  offered_.push_back(std::move(message));
  while (offered_.size() > 1 &&
         (offered_.size() > most_offered_ || offered_bytes_ > most_offered_bytes_)) {
    drop_oldest_offered();
  }
  return true;
}

void Outbox::drop_oldest_offered() {
  offered_bytes_ -= offered_.front().size();
  release(offered_.front(), false);
  offered_.pop_front();
}

std::optional<Outgoing> Outbox::take_next() {
  const bool offered_first =
      !offered_.empty() && (certain_.empty() || offered_.front().serial < certain_.front().serial);
  auto& queue = offered_first ? offered_ : certain_;
  if (queue.empty()) return std::nullopt;
  Outgoing next = std::move(queue.front());
  queue.pop_front();
  if (offered_first) offered_bytes_ -= next.size();
  release(next, true);
  return next;
}

void Outbox::drop_offered() {
  for (Outgoing& message : offered_) release(message, false);
  offered_.clear();
  offered_bytes_ = 0;
}

std::deque<Outgoing> Outbox::take_all() {
  reserves_.clear();
  std::deque<Outgoing> all = std::move(certain_);
  certain_.clear();
  std::move(offered_.begin(), offered_.end(), std::back_inserter(all));
  offered_.clear();
  offered_bytes_ = 0;
  for (Outgoing& message : all) release(message, true);
  return all;
}

}  // namespace solvane::http
