#include "http/gate.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace solvane::http {

std::string network_of(std::string_view address) {
  namespace ip = boost::asio::ip;
  boost::system::error_code error;
  const ip::address parsed = ip::make_address(address, error);
  if (error) return std::string(address);
  // Its many addresses are one computer's.
  if (parsed.is_loopback()) return "loopback";
  if (parsed.is_v4()) return ip::make_network_v4(parsed.to_v4(), 24).canonical().to_string();
  return ip::make_network_v6(parsed.to_v6(), 64).canonical().to_string();
}

namespace {

enum class Idle { no, waiting, stalled };

}  // namespace

struct Gate::Entry {
  std::string peer;
  std::string network;
  /// One of the studio's own windows: never makes room.
  bool kept = false;
  std::shared_ptr<const std::function<void()>> drop;
  /// Chosen to make room: its place counts as free while it closes.
  bool dropped = false;
  Idle idle = Idle::no;
  /// How far its peer is behind, in milliseconds.
  std::uint64_t lag_ms = 0;
  /// When it last began to take nothing: the oldest gives way first.
  std::uint64_t serial = 0;
  std::list<Entry*>::iterator waiting_place;
  std::list<Entry*>::iterator idle_place;
};

namespace {

/// Entries grouped by a key, oldest first in each group, the groups ordered by their size.
template <typename Entry>
class Ranking {
 public:
  using Place = typename std::list<Entry*>::iterator;

  Place add(const std::string& key, Entry* entry) {
    Group& group = groups_[key];
    if (!group.empty()) heaviest_.erase(weight_of(group));
    const Place place = group.insert(group.end(), entry);
    heaviest_.emplace(weight_of(group), key);
    return place;
  }

  void remove(const std::string& key, Place place) {
    const auto found = groups_.find(key);
    heaviest_.erase(weight_of(found->second));
    found->second.erase(place);
    if (found->second.empty()) {
      groups_.erase(found);
    } else {
      heaviest_.emplace(weight_of(found->second), key);
    }
  }

  std::size_t count(const std::string& key) const {
    const auto found = groups_.find(key);
    return found == groups_.end() ? 0 : found->second.size();
  }

  Entry* oldest_of(const std::string& key) const {
    const auto found = groups_.find(key);
    return found == groups_.end() ? nullptr : found->second.front();
  }

  /// The one that took nothing longest of the group with the most, and of those the one with the
  /// oldest.
  Entry* oldest_of_heaviest() const {
    return heaviest_.empty() ? nullptr : oldest_of(heaviest_.rbegin()->second);
  }

 private:
  using Group = std::list<Entry*>;
  /// The size, and the oldest one's serial upside down.
  using Weight = std::pair<std::size_t, std::uint64_t>;

  static Weight weight_of(const Group& group) {
    return {group.size(), UINT64_MAX - group.front()->serial};
  }

  std::unordered_map<std::string, Group> groups_;
  std::map<Weight, std::string> heaviest_;
};

using Drops = std::vector<std::shared_ptr<const std::function<void()>>>;

void call(const Drops& drops) {
  for (const auto& drop : drops) {
    if (drop) (*drop)();
  }
}

}  // namespace

struct Gate::State {
  explicit State(const ConnectionLimits& limits) : limits(limits) {}

  void make_idle(Entry& entry, Idle idle) {
    entry.idle = idle;
    entry.serial = next_serial++;
    if (idle == Idle::waiting) ++waiting;
    if (entry.kept) return;
    if (idle == Idle::waiting) entry.waiting_place = waiting_by_peer.add(entry.peer, &entry);
    entry.idle_place = idle_by_network.add(entry.network, &entry);
  }

  void make_busy(Entry& entry) {
    if (entry.idle == Idle::no) return;
    if (entry.idle == Idle::waiting) --waiting;
    if (!entry.kept) {
      if (entry.idle == Idle::waiting) waiting_by_peer.remove(entry.peer, entry.waiting_place);
      idle_by_network.remove(entry.network, entry.idle_place);
    }
    entry.idle = Idle::no;
  }

  /// Out of every count but `open`, where it counts as closing; null when there is none.
  void drop(Entry* victim, Drops& drops) {
    if (!victim) return;
    make_busy(*victim);
    victim->dropped = true;
    ++dropping;
    drops.push_back(victim->drop);
  }

  /// Keeps the network of a connection about to take nothing within its share.
  void keep_share(const Entry& entry, Drops& drops) {
    if (entry.kept || idle_by_network.count(entry.network) < limits.idle_share) return;
    drop(idle_by_network.oldest_of(entry.network), drops);
  }

  /// Connections that stay open: those chosen to make room are on their way out.
  std::size_t staying() const { return open - dropping; }

  const ConnectionLimits limits;
  std::mutex mutex;
  std::size_t open = 0;
  std::size_t dropping = 0;
  std::size_t waiting = 0;
  std::uint64_t next_serial = 0;
  /// What the bound of waiting connections chooses from.
  Ranking<Entry> waiting_by_peer;
  /// What the open bound and the networks' shares choose from: connections waiting and stalled.
  Ranking<Entry> idle_by_network;
};

Gate::Pass::Pass(std::shared_ptr<State> state, std::shared_ptr<Entry> entry)
    : state_(std::move(state)), entry_(std::move(entry)) {}

Gate::Pass::Pass(Pass&&) noexcept = default;

Gate::Pass::~Pass() {
  if (!state_) return;
  const std::lock_guard lock(state_->mutex);
  state_->make_busy(*entry_);
  --state_->open;
  if (entry_->dropped) --state_->dropping;
}

bool Gate::Pass::start_waiting() {
  Drops drops;
  {
    const std::lock_guard lock(state_->mutex);
    if (entry_->dropped) return false;
    if (state_->waiting >= state_->limits.waiting) {
      Entry* victim = state_->waiting_by_peer.oldest_of_heaviest();
      if (!victim && !entry_->kept) return false;
      state_->drop(victim, drops);
    }
    state_->keep_share(*entry_, drops);
    state_->make_idle(*entry_, Idle::waiting);
  }
  call(drops);
  return true;
}

void Gate::Pass::stop_waiting() {
  if (!state_) return;
  const std::lock_guard lock(state_->mutex);
  if (entry_->idle == Idle::waiting) state_->make_busy(*entry_);
}

void Gate::Pass::set_stalled(bool stalled) {
  if (!state_) return;
  Drops drops;
  {
    const std::lock_guard lock(state_->mutex);
    if (entry_->dropped || (entry_->idle == Idle::stalled) == stalled) return;
    if (!stalled) {
      state_->make_busy(*entry_);
      return;
    }
    if (entry_->idle != Idle::no) return;
    state_->keep_share(*entry_, drops);
    state_->make_idle(*entry_, Idle::stalled);
  }
  call(drops);
}

void Gate::Pass::set_lag(std::uint64_t lag_ms) {
  if (!state_) return;
  const std::lock_guard lock(state_->mutex);
  entry_->lag_ms = lag_ms;
}

void Gate::Pass::on_drop(std::function<void()> drop) {
  auto shared = std::make_shared<const std::function<void()>>(std::move(drop));
  {
    const std::lock_guard lock(state_->mutex);
    entry_->drop = shared;
    if (!entry_->dropped) return;
  }
  (*shared)();
}

void Gate::Pass::keep_place() {
  const std::lock_guard lock(state_->mutex);
  if (entry_->kept || entry_->dropped) return;
  const Idle idle = entry_->idle;
  state_->make_busy(*entry_);
  entry_->kept = true;
  if (idle != Idle::no) state_->make_idle(*entry_, idle);
}

Gate::Gate(const ConnectionLimits& limits) : state_(std::make_shared<State>(limits)) {}

std::optional<Gate::Pass> Gate::admit(std::string peer) {
  auto entry = std::make_shared<Entry>();
  entry->network = network_of(peer);
  entry->peer = std::move(peer);
  Drops drops;
  {
    const std::lock_guard lock(state_->mutex);
    // The descriptors kept for the rest are never spent: a newcomer gets in where one that takes
    // nothing gives way.
    if (state_->staying() >= state_->limits.open) {
      Entry* victim = state_->idle_by_network.oldest_of_heaviest();
      if (!victim) return std::nullopt;
      state_->drop(victim, drops);
    }
    ++state_->open;
  }
  call(drops);
  Pass pass(state_, std::move(entry));
  if (!pass.start_waiting()) return std::nullopt;
  return pass;
}

}  // namespace solvane::http
