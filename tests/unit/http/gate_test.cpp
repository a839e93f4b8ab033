// Which connection the gate turns away when a newcomer needs room.

#include "http/gate.h"

#include <gmock/gmock.h>

#include <vector>

namespace solvane::http {
namespace {

/// `own`: one of the studio's own windows, waiting for its next request.
enum class Doing { reading, waiting, stalled, own };

// One connection that is open before the newcomer asks. Its position in a case's list is also its
// age, since the connections are admitted in that order.
struct Open {
  const char* peer;
  Doing doing;
  /// How far a reader is behind, in milliseconds.
  std::uint64_t lag_ms = 0;
};

TEST(Gate, TheNetworkFurthestAboveItsFairShareGivesWayItsSlowestWhileOthersKeepTheirPlaces) {
  // No position in a list is negative, so this cannot be mistaken for a connection.
  constexpr int kNone = -1;
  const struct {
    const char* situation;
    // The waiting limit is 100 throughout, more than a case ever opens, so what decides is the
    // open limit or, where given, idle_share, the bound on a network's connections that are not
    // reading.
    ConnectionLimits limits;
    std::vector<Open> open;
    const char* newcomer;
    // With four places held 2, 1 and 1, a newcomer from a network with one is refused: dropping a
    // reader of the largest would merely turn 2 and 1 into 1 and 2.
    bool let_in;
    // Position in the open list, where 0 is the oldest. A newcomer can be let in with nobody
    // giving way, when there is room.
    int gives_way;
  } cases[] = {
      {"readers behind one address above their share give way to this computer: the newest",
       {.waiting = 100, .open = 3},
       {{"10.0.0.1", Doing::reading}, {"10.0.0.1", Doing::reading}, {"10.0.0.1", Doing::reading}},
       "127.0.0.1",
       true,
       2},
      {"a newcomer of the network that holds the most, where all read, is turned away",
       {.waiting = 100, .open = 3},
       {{"10.0.0.1", Doing::reading}, {"10.0.0.2", Doing::reading}, {"10.0.1.1", Doing::reading}},
       "10.0.0.3",
       false,
       kNone},
      {"a network within its share keeps its readers, though another holds one more",
       {.waiting = 100, .open = 4},
       {{"10.0.0.1", Doing::reading},
        {"10.0.0.1", Doing::reading},
        {"10.0.1.1", Doing::reading},
        {"10.0.2.1", Doing::reading}},
       "10.0.1.2",
       false,
       kNone},
      {"the network that holds the most gives way, though another's take nothing",
       {.waiting = 100, .open = 4},
       {{"10.0.0.1", Doing::reading},
        {"10.0.0.1", Doing::reading},
        {"10.0.0.1", Doing::reading},
        {"10.0.1.1", Doing::stalled}},
       "192.168.1.5",
       true,
       2},
      {"of networks that hold equally many, the one whose slowest is slowest gives way",
       {.waiting = 100, .open = 4},
       {{"10.0.0.1", Doing::reading},
        {"10.0.0.1", Doing::stalled},
        {"10.0.1.1", Doing::reading},
        {"10.0.1.1", Doing::reading}},
       "192.168.1.5",
       true,
       1},
      {"of its network, one that takes nothing first, though a reader is further behind",
       {.waiting = 100, .open = 3},
       {{"10.0.0.1", Doing::reading, 900},
        {"10.0.0.1", Doing::stalled},
        {"10.0.0.1", Doing::reading}},
       "192.168.1.5",
       true,
       1},
      {"then the reader furthest behind",
       {.waiting = 100, .open = 3},
       {{"10.0.0.1", Doing::reading, 100},
        {"10.0.0.1", Doing::reading, 900},
        {"10.0.0.1", Doing::reading}},
       "192.168.1.5",
       true,
       1},
      {"a newcomer of the network that holds the most renews one of its own that takes nothing",
       {.waiting = 100, .open = 3},
       {{"10.0.0.1", Doing::reading}, {"10.0.0.2", Doing::waiting}, {"10.0.1.1", Doing::reading}},
       "10.0.0.3",
       true,
       1},
      {"one waiting for its request gives way to a new listener",
       {.waiting = 100, .open = 2},
       {{"10.0.0.1", Doing::reading}, {"10.0.0.2", Doing::waiting}},
       "192.168.1.5",
       true,
       1},
      {"the network with the most, not the address with the most, gives way: its oldest",
       {.waiting = 100, .open = 5},
       {{"10.0.1.1", Doing::waiting},
        {"10.0.1.1", Doing::waiting},
        {"10.0.2.1", Doing::stalled},
        {"10.0.2.2", Doing::stalled},
        {"10.0.2.3", Doing::waiting}},
       "192.168.1.5",
       true,
       2},
      {"an IPv6 network is a /64",
       {.waiting = 100, .open = 3},
       {{"10.0.1.1", Doing::waiting},
        {"2001:db8:0:1::1", Doing::stalled},
        {"2001:db8:0:1:ffff::2", Doing::stalled}},
       "192.168.1.5",
       true,
       1},
      {"beyond its share a network's oldest gives way, though there is room",
       {.waiting = 100, .open = 100, .idle_share = 2},
       {{"10.0.2.1", Doing::stalled}, {"10.0.2.2", Doing::waiting}, {"10.0.3.1", Doing::waiting}},
       "10.0.2.3",
       true,
       0},
      {"readers do not count in the share",
       {.waiting = 100, .open = 100, .idle_share = 2},
       {{"10.0.2.1", Doing::reading}, {"10.0.2.1", Doing::reading}, {"10.0.2.2", Doing::stalled}},
       "10.0.2.1",
       true,
       kNone},
      {"this computer's connections give way like any network's",
       {.waiting = 100, .open = 3},
       {{"127.0.0.1", Doing::waiting}, {"127.0.0.2", Doing::stalled}, {"10.0.0.1", Doing::waiting}},
       "192.168.1.5",
       true,
       0},
      {"the studio's own window keeps its place: the next oldest of this computer gives way",
       {.waiting = 100, .open = 4},
       {{"127.0.0.1", Doing::own},
        {"127.0.0.1", Doing::waiting},
        {"127.0.0.1", Doing::waiting},
        {"10.0.0.1", Doing::waiting}},
       "127.0.0.1",
       true,
       1},
      {"this computer holds its share too, and the studio's own window counts in none",
       {.waiting = 100, .open = 100, .idle_share = 2},
       {{"127.0.0.1", Doing::own}, {"127.0.0.1", Doing::waiting}, {"127.0.5.5", Doing::stalled}},
       "127.0.0.1",
       true,
       1},
  };
  for (const auto& [situation, limits, open, newcomer, let_in, gives_way] : cases) {
    // A new gate for each case, so that no connection or count carries over.
    Gate gate(limits);
    // Holds the passes while the newcomer asks, so that the earlier connections still take up
    // their places.
    std::vector<Gate::Pass> passes;
    std::vector<int> gave_way;
    for (const auto& [peer, doing, lag_ms] : open) {
      auto pass = gate.admit(peer);
      // The connections of a case must fit its limits by themselves; otherwise one would be
      // refused or dropped before the newcomer came.
      ASSERT_TRUE(pass) << situation;
      // The index is copied before the pass is added to the list, so it equals the connection's
      // position in the case.
      pass->on_drop(
          [&gave_way, index = static_cast<int>(passes.size())] { gave_way.push_back(index); });
      // A connection starts out waiting, so its state is set before the next one is admitted. Left
      // waiting, the two readers and the stalled one of 10.0.2.x would pass an idle_share of 2
      // during the set-up.
      if (doing == Doing::reading || doing == Doing::stalled) pass->stop_waiting();
      if (doing == Doing::stalled) pass->set_stalled(true);
      // The studio's own window is still waiting for a request; this call alone exempts it from
      // giving way and from the share.
      if (doing == Doing::own) pass->keep_place();
      // Lag ranks readers among themselves: a stalled connection with lag 0 still goes before a
      // reader 900 ms behind.
      pass->set_lag(lag_ms);
      passes.push_back(std::move(*pass));
    }
    // The drop callbacks must run within this call, since the list they fill is read straight
    // after it.
    EXPECT_EQ(gate.admit(newcomer).has_value(), let_in) << situation;
    const std::vector<int> expected =
        gives_way == kNone ? std::vector<int>{} : std::vector<int>{gives_way};
    // Comparing the whole list also shows that no second connection was dropped, and that a
    // refused newcomer cost nobody a place.
    EXPECT_EQ(gave_way, expected) << situation;
  }
}

}  // namespace
}  // namespace solvane::http
