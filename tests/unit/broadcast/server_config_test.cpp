/*
 * Checks how the stored server settings, which may hold values of the wrong type or out of range,
 * become the mounts, HLS settings, limits and encoder arguments the server runs with. Bad values
 * are clamped, replaced by a default or dropped, so reading them does not fail. A mount's codec
 * leads through mount_codec() to a container and encoder, which server_mount_args() turns into a
 * command line. server_merge() covers the other direction, a saved change applied to what is
 * stored.
 */
#include "broadcast/server_config.h"

#include <gtest/gtest.h>

#include "broadcast/listener_server.h"

namespace solvane {
namespace {

TEST(ServerConfigTest, MountsAreCleanedAndClamped) {
  const Json mounts = json_literal(R"([
    {"path": "/Live Stream!.mp3", "codec": "mp3", "bitrate": 500},
    {"path": "///"}, {"path": "ü"}, {"path": 12}, "live.mp3",
    {"path": "a", "bitrate": 10}, {"path": "b", "bitrate": -5},
    {"path": "c", "bitrate": 128.5}, {"path": "d", "bitrate": "192"},
    {"path": "e", "codec": ""}, {"path": "f"}
  ])");
  const std::vector<MountCfg> list = server_mounts(mounts);
  // Of the eleven entries four are dropped: two paths with no allowed character left, a path that
  // is not a string, and an entry that is not an object. The count must stop the test when it
  // differs, because the loop below indexes expected by position.
  ASSERT_EQ(list.size(), 7U);
  // Bitrates are held between 24 and 320, so 500 gives 320 and both 10 and -5 give 24. A bitrate
  // given as text or left out becomes 128.
  const std::pair<std::string, std::int64_t> expected[] = {{"LiveStream.mp3", 320},
                                                           {"a", 24},
                                                           {"b", 24},
                                                           {"c", 128},
                                                           {"d", 128},
                                                           {"e", 128},
                                                           {"f", 128}};
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].path, expected[i].first);
    EXPECT_EQ(list[i].bitrate, expected[i].second) << list[i].path;
    EXPECT_FALSE(list[i].is_protected);
  }
  EXPECT_EQ(list[5].codec, "");
  // A codec left out becomes mp3, while one given as a string is kept as it stands; mount_codec()
  // settles unknown names later.
  EXPECT_EQ(list[6].codec, "mp3");
}

TEST(ServerConfigTest, TheReturnMountNeedsItsSwitchAndAKey) {
  Json server = server_defaults();
  EXPECT_EQ(server_mount_list(server, true).size(), 3U);
  // The switch alone adds nothing; the second argument, whether there is a key, must be true as
  // well. The return mount comes after the three default ones, is protected, and keeps its bitrate
  // of 1000 where a listed mount would be held to 320.
  server["returnFeed"] = {{"enabled", true}, {"bitrate", 1000}};
  EXPECT_EQ(server_mount_list(server, false).size(), 3U);
  const auto list = server_mount_list(server, true);
  ASSERT_EQ(list.size(), 4U);
  EXPECT_EQ(list[3].path, "return.mp3");
  EXPECT_EQ(list[3].bitrate, 1000);
  EXPECT_TRUE(list[3].is_protected);
}

TEST(ServerConfigTest, CodecsSelectTypeAndContainer) {
  // Names are matched by exact case, so "AAC" falls back to mp3 like any unknown name. Opus and
  // Vorbis share type and container and differ only in the encoder.
  const std::tuple<std::string, std::string, std::string, std::string> cases[] = {
      {"aac", "audio/aac", "adts", "aac"},      {"opus", "audio/ogg", "ogg", "opus"},
      {"vorbis", "audio/ogg", "ogg", "vorbis"}, {"mp3", "audio/mpeg", "mp3", "mp3"},
      {"AAC", "audio/mpeg", "mp3", "mp3"},      {"", "audio/mpeg", "mp3", "mp3"}};
  for (const auto& [codec, type, container, encoder] : cases) {
    const MountCodec found = mount_codec(codec);
    EXPECT_EQ(found.content_type, type) << codec;
    EXPECT_EQ(found.container, container) << codec;
    EXPECT_EQ(found.encoder, encoder) << codec;
  }
}

TEST(ServerConfigTest, HlsAndLimitsTakeTheirFallbacks) {
  // The bitrate is held between 32 and 320 and the segment between 2 and 10, with 96 and 4 when
  // they are left out. HLS is on unless "enabled" is the boolean false, so the text "no" leaves it
  // on.
  const std::tuple<const char*, std::int64_t, std::int64_t> cases[] = {
      {R"({"bitrate": 8, "segment": 1})", 32, 2},
      {R"({"bitrate": 400, "segment": 30})", 320, 10},
      {R"({"segment": 4.5})", 96, 4},
      {R"({"enabled": "no"})", 96, 4}};
  for (const auto& [hls, bitrate, segment] : cases) {
    const auto found = server_hls(Json{{"hls", json_literal(hls)}});
    ASSERT_TRUE(found) << hls;
    EXPECT_EQ(found->bitrate, bitrate) << hls;
    EXPECT_EQ(found->segment, segment) << hls;
  }
  EXPECT_FALSE(server_hls(json_literal(R"({"hls": {"enabled": false}})")));
  EXPECT_EQ(server_max_listeners(json_literal(R"({"maxListeners": "10"})")), 500U);
  // Zero is a value of its own here and is not replaced by the default of 500, unlike the text
  // "10" above.
  EXPECT_EQ(server_max_listeners(json_literal(R"({"maxListeners": 0})")), 0U);
  EXPECT_FALSE(server_enabled(json_literal(R"({"enabled": false})")));
  // As with HLS, only the boolean false switches the server off; the number 0 does not.
  EXPECT_TRUE(server_enabled(json_literal(R"({"enabled": 0})")));
}

TEST(ServerConfigTest, SavingMergesObjectsAndReplacesLists) {
  const Json stored = json_literal(R"({"hls": {"enabled": true, "bitrate": 96}, "x": 1,
                                       "mounts": [{"path": "a"}, {"path": "b"}]})");
  // Objects merge key by key at depth, so "enabled" survives a change of bitrate. A list is taken
  // whole, because merging by position could not express a removed mount: a and b give way to c
  // alone.
  const Json merged =
      server_merge(stored, json_literal(R"({"hls": {"bitrate": 128}, "mounts": [{"path": "c"}]})"));
  EXPECT_EQ(merged, json_literal(R"({"hls": {"enabled": true, "bitrate": 128}, "x": 1,
                                     "mounts": [{"path": "c"}]})"));
  // A change that is not an object is ignored and the stored settings come back unchanged.
  EXPECT_EQ(server_merge(stored, Json::array({1})), stored);
  EXPECT_EQ(server_merge(stored, "text"), stored);
}

TEST(ServerConfigTest, EncoderArgumentsEndWithTheContainer) {
  const auto mp3 = server_mount_args("mp3", "mp3", 128).args;
  // Twenty arguments describe the input and end with pipe:0, and fifteen describe the output. The
  // slices below start at index 20, so an argument added to the input part shifts them all.
  ASSERT_EQ(mp3.size(), 35U);
  EXPECT_EQ(mp3[19], "pipe:0");
  EXPECT_EQ(
      std::vector<std::string>(mp3.begin() + 20, mp3.end()),
      (std::vector<std::string>{"-map", "0:a", "-c:a", "libmp3lame", "-b:a", "128k", "-ar", "44100",
                                "-ac", "2", "-flush_packets", "1", "-f", "mp3", "pipe:1"}));
  const auto opus = server_mount_args("ogg", "opus", 64).args;
  // Opus is resampled to 48000 because its encoder does not take 44100. Flushing after each packet
  // keeps audio from waiting in the output buffer.
  EXPECT_EQ(std::vector<std::string>(opus.begin() + 20, opus.end()),
            (std::vector<std::string>{"-map", "0:a", "-c:a", "libopus", "-b:a", "64k",
                                      "-application", "audio", "-ar", "48000", "-ac", "2",
                                      "-flush_packets", "1", "-f", "ogg", "pipe:1"}));
  const auto hls = server_hls_args({.bitrate = 96, .segment = 4}).args;
  EXPECT_EQ(std::vector<std::string>(hls.begin() + 20, hls.begin() + 34),
            (std::vector<std::string>{"-map", "0:a", "-c:a", "aac", "-b:a", "96k", "-ar", "44100",
                                      "-ac", "2", "-f", "hls", "-hls_time", "4"}));
  // HLS ends in a playlist file, where the mounts write to pipe:1.
  EXPECT_EQ(hls.back(), "live.m3u8");
}

}  // namespace
}  // namespace solvane
