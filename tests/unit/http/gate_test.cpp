// Which connection the gate turns away when a newcomer needs room.

#include "http/gate.h"

#include <gmock/gmock.h>

#include <vector>

namespace solvane::http {
namespace {

enum class Doing { reading, waiting, stalled };

struct Open {
  const char* peer;
  Doing doing;
};

TEST(Gate, TheNetworkHoldingTheMostThatTakeNothingGivesWayWhileReadersKeepTheirPlaces) {
  constexpr int kNone = -1;
  const struct {
    const char* situation;
    ConnectionLimits limits;
    std::vector<Open> open;
    const char* newcomer;
    bool spared;
    bool let_in;
    int gives_way;
  } cases[] = {
      {"readers behind one address keep their places, even against this computer",
       {.waiting = 100, .open = 3},
       {{"10.0.0.1", Doing::reading}, {"10.0.0.1", Doing::reading}, {"10.0.0.1", Doing::reading}},
       "127.0.0.1",
       true,
       false,
       kNone},
      {"a stalled one gives way to this computer's screen",
       {.waiting = 100, .open = 3},
       {{"10.0.0.1", Doing::reading}, {"10.0.0.1", Doing::reading}, {"10.9.9.9", Doing::stalled}},
       "127.0.0.1",
       true,
       true,
       2},
      {"one waiting for its request gives way to a new listener",
       {.waiting = 100, .open = 2},
       {{"10.0.0.1", Doing::reading}, {"10.0.0.2", Doing::waiting}},
       "192.168.1.5",
       false,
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
       false,
       true,
       2},
      {"an IPv6 network is a /64",
       {.waiting = 100, .open = 3},
       {{"10.0.1.1", Doing::waiting},
        {"2001:db8:0:1::1", Doing::stalled},
        {"2001:db8:0:1:ffff::2", Doing::stalled}},
       "192.168.1.5",
       false,
       true,
       1},
      {"beyond its share a network's oldest gives way, though there is room",
       {.waiting = 100, .open = 100, .idle_share = 2},
       {{"10.0.2.1", Doing::stalled}, {"10.0.2.2", Doing::waiting}, {"10.0.3.1", Doing::waiting}},
       "10.0.2.3",
       false,
       true,
       0},
      {"readers do not count in the share",
       {.waiting = 100, .open = 100, .idle_share = 2},
       {{"10.0.2.1", Doing::reading}, {"10.0.2.1", Doing::reading}, {"10.0.2.2", Doing::stalled}},
       "10.0.2.1",
       false,
       true,
       kNone},
  };
  for (const auto& [situation, limits, open, newcomer, spared, let_in, gives_way] : cases) {
    Gate gate(limits);
    std::vector<Gate::Pass> passes;
    std::vector<int> gave_way;
    for (const auto& [peer, doing] : open) {
      auto pass = gate.admit(peer, false);
      ASSERT_TRUE(pass) << situation;
      pass->on_drop(
          [&gave_way, index = static_cast<int>(passes.size())] { gave_way.push_back(index); });
      if (doing != Doing::waiting) pass->stop_waiting();
      if (doing == Doing::stalled) pass->set_stalled(true);
      passes.push_back(std::move(*pass));
    }
    EXPECT_EQ(gate.admit(newcomer, spared).has_value(), let_in) << situation;
    const std::vector<int> expected =
        gives_way == kNone ? std::vector<int>{} : std::vector<int>{gives_way};
    EXPECT_EQ(gave_way, expected) << situation;
  }
}

}  // namespace
}  // namespace solvane::http
