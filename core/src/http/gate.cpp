#include "http/gate.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "http/fair_share.h"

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
  /// One of the studio's own windows: never makes room, and counts in no network.
  bool kept = false;
  std::shared_ptr<const std::function<void()>> drop;
  /// Chosen to make room: its place counts as free while it closes.
  bool dropped = false;
  Idle idle = Idle::no;
  /// How far its peer is behind, in milliseconds.
  std::uint64_t lag_ms = 0;
  /// When it last began to take nothing: the oldest gives way first.
  std::uint64_t serial = 0;
  /// When it was let in: of those that read and keep up, the newest gives way first.
  std::uint64_t admitted = 0;
  /// Counted in its network's connections.
  bool counted = false;
  std::list<Entry*>::iterator waiting_place;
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

  /// The one that took nothing longest of the group with the most, and of those the one with the
  /// oldest.
  Entry* oldest_of_heaviest() const {
    if (heaviest_.empty()) return nullptr;
    return groups_.find(heaviest_.rbegin()->second)->second.front();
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
  /// The order in which a network's connections give way: those that take nothing, the one that
  /// began to longest ago first; then those that read, the furthest behind first, and of those
  /// equally behind the newest.
  struct GivesWayFirst {
    using Key = std::tuple<bool, std::uint64_t, std::uint64_t, std::uintptr_t>;
    static Key key(const Entry* entry) {
      const bool reads = entry->idle == Idle::no;
      return {reads, reads ? UINT64_MAX - entry->lag_ms : entry->serial,
              reads ? UINT64_MAX - entry->admitted : 0, reinterpret_cast<std::uintptr_t>(entry)};
    }
    bool operator()(const Entry* a, const Entry* b) const { return key(a) < key(b); }
  };

  struct Network {
    std::set<Entry*, GivesWayFirst> connections;
    /// Of which take nothing.
    std::size_t idle = 0;
  };

  /// A network's place among the networks, with its first to give way as it stood when listed.
  struct Listing {
    std::size_t size;
    GivesWayFirst::Key first_key;
    Entry* first;
  };

  struct Lighter {
    bool operator()(const Listing& a, const Listing& b) const {
      if (a.size != b.size) return a.size < b.size;
      return a.first_key > b.first_key;
    }
  };

  static Listing listing_of(const Network& network) {
    Entry* first = *network.connections.begin();
    return {network.connections.size(), GivesWayFirst::key(first), first};
  }

  explicit State(const ConnectionLimits& limits) : limits(limits) {}

  /// Counts the entry in its network's share.
  void join(Entry& entry) {
    if (entry.kept || entry.counted) return;
    relist(entry.network, [&](Network& network) { rank(network, entry); });
    entry.counted = true;
  }

  void leave(Entry& entry) {
    if (!entry.counted) return;
    relist(entry.network, [&](Network& network) { unrank(network, entry); });
    entry.counted = false;
  }

  /// Changes a network's connections, keeping its place among the networks.
  template <typename Change>
  void relist(const std::string& name, Change change) {
    const auto [found, added] = networks.try_emplace(name);
    Network& network = found->second;
    if (!added) listed.erase(listing_of(network));
    change(network);
    if (network.connections.empty()) {
      networks.erase(found);
    } else {
      listed.insert(listing_of(network));
    }
  }

  static void rank(Network& network, Entry& entry) {
    network.connections.insert(&entry);
    if (entry.idle != Idle::no) ++network.idle;
  }

  static void unrank(Network& network, Entry& entry) {
    network.connections.erase(&entry);
    if (entry.idle != Idle::no) --network.idle;
  }

  /// Changes what decides the entry's turn to give way, keeping its network's order.
  template <typename Change>
  void reorder(Entry& entry, Change change) {
    if (!entry.counted) return change();
    relist(entry.network, [&](Network& network) {
      unrank(network, entry);
      change();
      rank(network, entry);
    });
  }

  void make_idle(Entry& entry, Idle idle) {
    reorder(entry, [&] {
      entry.idle = idle;
      entry.serial = next_serial++;
    });
    if (idle != Idle::waiting) return;
    ++waiting;
    if (!entry.kept) entry.waiting_place = waiting_by_peer.add(entry.peer, &entry);
  }

  void make_busy(Entry& entry) {
    if (entry.idle == Idle::no) return;
    if (entry.idle == Idle::waiting) {
      --waiting;
      if (!entry.kept) waiting_by_peer.remove(entry.peer, entry.waiting_place);
    }
    reorder(entry, [&] { entry.idle = Idle::no; });
  }

  /// Out of every count but `open`, where it counts as closing; null when there is none.
  void drop(Entry* victim, Drops& drops) {
    if (!victim) return;
    make_busy(*victim);
    leave(*victim);
    victim->dropped = true;
    ++dropping;
    drops.push_back(victim->drop);
  }

  std::size_t count_of(const std::string& network) const {
    const auto found = networks.find(network);
    return found == networks.end() ? 0 : found->second.connections.size();
  }

  /// Keeps the network of a connection about to take nothing within its share of those.
  void keep_share(const Entry& entry, Drops& drops) {
    if (!entry.counted) return;
    const Network& network = networks.find(entry.network)->second;
    if (network.idle == 0 || network.idle < limits.idle_share) return;
    drop(*network.connections.begin(), drops);
  }

  /// Who gives way at the open bound to a newcomer of `network`: the first to give way of the
  /// network that holds the most, when that holds at least two more than the newcomer's does, so
  /// that the newcomer's network, with it, still holds fewer; else one of its own network's that
  /// takes nothing. Null when neither is there.
  Entry* room_for(const std::string& network) const {
    const std::size_t own = count_of(network);
    if (!listed.empty()) {
      const Listing& most = *listed.rbegin();
      if (gives_way_to(most.size, own)) return most.first;
    }
    const auto found = networks.find(network);
    if (found == networks.end() || found->second.idle == 0) return nullptr;
    return *found->second.connections.begin();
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
  /// Every connection that is counted in its network's share, whatever it does.
  std::unordered_map<std::string, Network> networks;
  /// The networks by how many connections they hold, and of those that hold equally many, by how
  /// late their first to give way would: the last is the one to make room.
  std::set<Listing, Lighter> listed;
};

Gate::Pass::Pass(std::shared_ptr<State> state, std::shared_ptr<Entry> entry)
    : state_(std::move(state)), entry_(std::move(entry)) {}

Gate::Pass::Pass(Pass&&) noexcept = default;

Gate::Pass::~Pass() {
  if (!state_) return;
  const std::lock_guard lock(state_->mutex);
  state_->make_busy(*entry_);
  state_->leave(*entry_);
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
  // Told at every chunk of every listener: what has not changed takes no lock.
  if (!state_ || std::exchange(lag_ms_, lag_ms) == lag_ms) return;
  const std::lock_guard lock(state_->mutex);
  state_->reorder(*entry_, [&] { entry_->lag_ms = lag_ms; });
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
  state_->leave(*entry_);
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
    entry->admitted = state_->next_serial++;
    // The descriptors kept for the rest are never spent: a newcomer gets in where its network's
    // fair share gives it the place of another's.
    if (state_->staying() >= state_->limits.open) {
      Entry* victim = state_->room_for(entry->network);
      if (!victim) return std::nullopt;
      state_->drop(victim, drops);
    }
    ++state_->open;
    state_->join(*entry);
  }
  call(drops);
  Pass pass(state_, std::move(entry));
  if (!pass.start_waiting()) return std::nullopt;
  return pass;
}

}  // namespace solvane::http
