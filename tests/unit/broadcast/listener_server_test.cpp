/*
 * Takes a ListenerServer through start, admission and stop, and reads the outcome from its mounts,
 * its status document, its log and the tickets it gives. Most tests hand it a program that does
 * not exist, so the mounts come up with no encoder feeding them. The admission tests keep their
 * tickets, set the lag of each place by hand and look at which place is let go. The restart test
 * runs a shell script as the encoder and compares the audio left in the mount byte for byte.
 */
#include "broadcast/listener_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/system.h"
#include "support/test_station.h"

namespace solvane {
namespace {

// The log callback writes to logged, so the server is declared after it and is destroyed first.
struct ListenerServerTest : testing::Test {
  FeedSubscribers feeds;
  Guarded<std::vector<std::string>> logged;
  std::unique_ptr<ListenerServer> server = std::make_unique<ListenerServer>(ListenerServerLinks{
      .hls_dir = fs::temp_directory_path(),
      .feeds = feeds,
      .log = [this](std::string_view message) { logged.lock()->emplace_back(message); }});
  /// Starts nothing that runs: the program is not there, so every attempt fails to start.
  const std::optional<fs::path> missing_ffmpeg = fs::path("/nonexistent/ffmpeg");

  std::vector<std::string> paths() {
    std::vector<std::string> list;
    for (const auto& entry : *server->mounts.lock()) list.push_back(entry.mount->cfg.path);
    return list;
  }
};

TEST_F(ListenerServerTest, TheDocumentDecidesTheMountsAndWhatIsLogged) {
  // The return mount needs both its setting and a key: enabled without a key, the three default
  // mounts remain. A disabled server logs nothing when it has a program to run, but a missing one
  // is reported even then.
  const struct {
    const char* document;
    bool has_key;
    std::optional<fs::path> ffmpeg;
    std::vector<std::string> paths;
    std::vector<std::string> logged;
  } cases[] = {
      {"{}",
       false,
       missing_ffmpeg,
       {"live.mp3", "live.aac", "live.opus"},
       {"Built-in server ready: 3 stream(s) + HLS"}},
      {R"({"returnFeed": {"enabled": true}})",
       true,
       missing_ffmpeg,
       {"live.mp3", "live.aac", "live.opus", "return.mp3"},
       {"Built-in server ready: 4 stream(s) + HLS"}},
      {R"({"returnFeed": {"enabled": true}})",
       false,
       missing_ffmpeg,
       {"live.mp3", "live.aac", "live.opus"},
       {"Built-in server ready: 3 stream(s) + HLS"}},
      {R"({"mounts": [], "hls": {"enabled": false}})",
       false,
       missing_ffmpeg,
       {},
       {"Built-in server ready: 0 stream(s)"}},
      {R"({"enabled": false})", false, missing_ffmpeg, {}, {}},
      {R"({"enabled": false})", false, std::nullopt, {}, {"Built-in server: FFmpeg not found"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    // Each case is laid over the defaults, so {} means three streams and HLS. One server goes
    // through all the cases, so a start has to replace the mounts of the start before it.
    Json document = server_defaults();
    json_deep_merge(document, json_literal(c.document));
    logged.lock()->clear();
    server_start(*server, document, c.ffmpeg, c.has_key);
    EXPECT_EQ(paths(), c.paths);
    EXPECT_EQ(logged.copy(), c.logged);
    // The document is kept whole even when it starts nothing.
    EXPECT_EQ(server->config.copy(), document);
  }
}

TEST_F(ListenerServerTest, StoppingEmptiesTheListAndClosesTheMounts) {
  server_start(*server, server_defaults(), missing_ffmpeg, false);
  // Holding the mount here keeps it alive once the server's list is empty, so that closed() can
  // still be asked.
  const auto mount = server_find_mount(*server, "live.mp3");
  ASSERT_NE(mount, nullptr);
  EXPECT_EQ(server_find_mount(*server, "Live.mp3"), nullptr);
  Json status = mount_status_list(*server);
  EXPECT_EQ(status["mounts"].size(), 3U);
  EXPECT_FALSE(status["hls"].is_null());

  encoders_stop_all(*server);
  EXPECT_TRUE(mount->closed());
  EXPECT_EQ(mount_status_list(*server), json_literal(R"({"hls": null, "listeners": 0,
                                                          "mounts": []})"));
}

TEST_F(ListenerServerTest, TheLimitCountsPublicMountsOnlyAndAtItTheFurthestBehindGivesWay) {
  Json document = server_defaults();
  document["returnFeed"] = {{"enabled", true}};
  server_start(*server, document, missing_ffmpeg, true);
  const auto mp3 = server_find_mount(*server, "live.mp3");
  const auto aac = server_find_mount(*server, "live.aac");
  const auto opus = server_find_mount(*server, "live.opus");
  const auto back = server_find_mount(*server, "return.mp3");
  std::vector<ListenerTicket> held;
  // With count false the server is asked but no place is taken, and nothing goes into held. Its
  // order is therefore that of the counted admissions: MP3, AAC, return, Opus, then the second MP3
  // listener.
  const auto admit = [&](const std::shared_ptr<Mount>& mount, std::uint64_t limit,
                         bool count = true) {
    auto ticket = server_admit_listener(*server, mount, limit, count);
    if (ticket && count) held.push_back(std::move(*ticket));
    // Moving the ticket out leaves the optional engaged, so this still tells whether one was
    // given.
    return ticket.has_value();
  };
  const auto listeners = [&] { return mount_status_list(*server)["listeners"]; };
  EXPECT_TRUE(admit(mp3, 2));
  EXPECT_TRUE(admit(aac, 2, false));  // asked, not counted
  EXPECT_TRUE(admit(aac, 2));
  // Both places are taken and no one is behind yet, so no one gives way.
  EXPECT_FALSE(admit(mp3, 2));
  EXPECT_TRUE(admit(back, 2));
  EXPECT_FALSE(admit(mp3, 0));
  const Json status = mount_status_list(*server);
  EXPECT_EQ(status["listeners"], 2);
  // The return mount counts its own listener, while the sum above stays at the two public ones.
  EXPECT_EQ(status["mounts"][3]["listeners"], 1);
  EXPECT_EQ(status["mounts"][3]["protected"], true);

  // Behind: the first MP3 listener 12 s, the AAC one 40 s; the return mount's never gives way.
  held[0].place().lag_ms = 12'000;
  held[1].place().lag_ms = 40'000;
  held[2].place().lag_ms = 90'000;
  EXPECT_TRUE(admit(opus, 2, false));  // asked: someone would give way, so no one does
  EXPECT_FALSE(held[1].place().let_go);
  // Of the public listeners at 12 s and 40 s, the one at 40 s goes.
  EXPECT_TRUE(admit(opus, 2));
  EXPECT_TRUE(held[1].place().let_go);
  EXPECT_FALSE(held[0].place().let_go);
  // One came and one went: a place that was let go stops counting while its ticket is still held.
  EXPECT_EQ(listeners(), 2);
  EXPECT_TRUE(admit(mp3, 2));
  EXPECT_TRUE(held[0].place().let_go);
  EXPECT_FALSE(held[2].place().let_go);
  // The newcomers keep up: the places are full.
  EXPECT_FALSE(admit(aac, 2));
  EXPECT_EQ(listeners(), 2);
  // The tickets of those let go count nothing more as they go.
  held.erase(held.begin(), held.begin() + 2);
  EXPECT_EQ(listeners(), 2);
  // What remains in held is the return listener, the Opus one and the second MP3 one.
  EXPECT_EQ(mp3->listeners, 1U);
  EXPECT_EQ(opus->listeners, 1U);
}

TEST_F(ListenerServerTest, AtTheLimitOnlyANetworkAboveItsFairShareGivesWayToAnother) {
  server_start(*server, server_defaults(), missing_ffmpeg, false);
  const auto mp3 = server_find_mount(*server, "live.mp3");
  const auto aac = server_find_mount(*server, "live.aac");
  std::vector<ListenerTicket> held;
  const auto admit = [&](std::string_view network, std::uint64_t lag_ms = 0) {
    // Taking the mounts in turn spreads network A over both, so its share has to be counted across
    // the server.
    auto ticket = server_admit_listener(*server, held.size() % 2 ? aac : mp3, 5, true, network);
    if (!ticket) return false;
    ticket->place().lag_ms = lag_ms;
    held.push_back(std::move(*ticket));
    return true;
  };
  // The networks of the places let go, in the order they were admitted; two places of network A
  // read as AA.
  const auto let_go = [&] {
    std::string networks;
    for (const auto& ticket : held) {
      if (ticket.place().let_go) networks += ticket.place().network;
    }
    return networks;
  };
  // A carrier's network holds three, all far behind; two others one each and keep up.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(admit("A", 20'000 + 1000 * i));
  ASSERT_TRUE(admit("B"));
  // This fills the fifth of five places. C is further behind than the A listeners at 20, 21 and 22
  // s, yet A alone holds more than one.
  ASSERT_TRUE(admit("C", 50'000));
  // Above its share, the carrier's furthest behind gives way to another network's newcomer...
  EXPECT_TRUE(admit("D"));
  EXPECT_EQ(let_go(), "A");
  EXPECT_EQ(held[2].place().let_go.load(), true);
  EXPECT_TRUE(admit("E"));
  EXPECT_EQ(let_go(), "AA");
  // The A listener at 22 s went first, now the one at 21 s; the one at 20 s is left as A's single
  // place.
  EXPECT_EQ(held[1].place().let_go.load(), true);
  // ...but once every network holds one, none is above its share: C keeps its place however far
  // behind, and the newcomer of another network waits.
  EXPECT_FALSE(admit("F"));
  EXPECT_EQ(let_go(), "AA");
  // Its own network's newcomer takes the place of the one furthest behind.
  EXPECT_TRUE(admit("C"));
  EXPECT_EQ(let_go(), "AAC");
}

TEST(ListenerServerRestart, AFrameThatADeadEncoderLeftHalfIsNotJoinedToTheNextOnesBytes) {
  prepare_signals();
  TempFolder folder;
  FeedSubscribers feeds;
  // Its first attempt dies in the middle of a frame; the next writes three whole ones and runs on.
  const std::string header = "\377\373\220\104";  // MPEG-1 layer III, 128 kbit/s: 417 bytes
  const fs::path script = folder / "fake-ffmpeg";
  // The file named died marks that the first attempt has run. That attempt writes 4 header bytes
  // and 200 zeros, then fails; the next finds the mark and writes frames of 4 + 413 = 417 bytes.
  // The third frame is filled with x so that its arrival can be recognised, and cat then keeps the
  // process alive for as long as its input stays open.
  write_file(script, fmt::format("#!/bin/sh\n"
                                 "if [ ! -e '{0}/died' ]; then : > '{0}/died'\n"
                                 "  printf '{1}'; head -c 200 /dev/zero; exit 1; fi\n"
                                 "printf '{1}'; head -c 413 /dev/zero\n"
                                 "printf '{1}'; head -c 413 /dev/zero\n"
                                 "printf '{1}'; head -c 413 /dev/zero | tr '\\000' x\n"
                                 "exec cat >/dev/null\n",
                                 folder.path().string(), header));
  fs::permissions(script, fs::perms::owner_all);
  auto server = std::make_unique<ListenerServer>(ListenerServerLinks{
      .hls_dir = folder.path(), .feeds = feeds, .log = [](std::string_view) {}});
  server_start(*server,
               {{"mounts", {{{"path", "t.mp3"}, {"codec", "mp3"}}}}, {"hls", {{"enabled", false}}}},
               script, false);
  const auto mount = server_find_mount(*server, "t.mp3");
  ASSERT_NE(mount, nullptr);
  // Where the chunks were cut does not matter, so their bytes are joined before they are compared.
  const auto joined = [&] {
    MountView view;
    mount->view(view);
    std::string bytes;
    for (const auto& chunk : view.chunks) bytes += chunk->bytes;
    return bytes;
  };
  const std::string last = std::string(413, 'x');
  ASSERT_TRUE(eventually([&] { return joined().ends_with(last); }));
  const std::string frame_header = "\xFF\xFB\x90\x44";
  const std::string silent = frame_header + std::string(413, '\0');
  // Three frames make 1,251 bytes, with nothing of the 204 bytes from the first attempt. The plain
  // comparison makes a failure print the size instead of raw audio.
  EXPECT_TRUE(joined() == silent + silent + frame_header + last) << joined().size();
  encoders_stop_all(*server);
}

}  // namespace
}  // namespace solvane
