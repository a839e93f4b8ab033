#include "ffmpeg/supervisor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system.h"
#include "support/test_station.h"

namespace solvane {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

const std::string kMask = "\u2022\u2022\u2022\u2022";

TEST(MaskSecrets, HidesEachSecretRawAndEncodedAndTheUrlPassword) {
  struct Case {
    std::string line;
    std::vector<std::string> secrets;
    std::string masked;
  };
  const Case cases[] = {
      {"key abc123 sent", {"abc123"}, "key " + kMask + " sent"},
      {"pass=p%26w%20x and p&w x", {"p&w x"}, "pass=" + kMask + " and " + kMask},
      {"icecast://source:hunter2@host:8000/live",
       {},
       "icecast://source:" + kMask + "@host:8000/live"},
      {"rtmp://host/app/key", {}, "rtmp://host/app/key"},
      {"rtmp://user@host/app", {}, "rtmp://user@host/app"},
      {"nothing to hide", {""}, "nothing to hide"},
      {"srt://h:9000?passphrase=s3cr3t&x", {"s3cr3t"}, "srt://h:9000?passphrase=" + kMask + "&x"},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_secrets(c.line, c.secrets), c.masked) << c.line;
}

TEST(RetryDelay, GrowsToThirtySecondsAndStaysThere) {
  const std::int64_t expected[] = {2550, 4334, 7369, 12528, 21297, 30000, 30000, 30000, 30000};
  for (std::uint32_t n = 1; n <= std::size(expected); ++n) {
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(retry_delay(n)).count(),
              expected[n - 1])
        << n;
  }
}

TEST(OverlayUnsupported, KnowsTheWaysFfmpegSaysItCannotDrawText) {
  const std::pair<std::string, bool> cases[] = {
      {"[AVFilterGraph @ 0x1] No such filter: 'drawtext'", true},
      {"Error initializing complex filtergraph", true},
      {"Filter not found", true},
      {"Error initializing output stream", false},
      {"Connection refused", false},
  };
  for (const auto& [line, unsupported] : cases) {
    EXPECT_EQ(overlay_unsupported({line}), unsupported) << line;
  }
}

struct ErrorLines : testing::Test {
  std::optional<std::string> take(std::string_view line, std::vector<std::string> secrets = {}) {
    return take_error_line(*state, line, secrets, 1234);
  }
  OutputState::Figures figures() const { return state->figures.copy(); }

  std::shared_ptr<OutputState> state = output_state_new("a", "Out A");
};

TEST_F(ErrorLines, ProgressPastHalfASecondMakesTheStreamLiveOnce) {
  state->figures.lock()->retries = 3;
  state->figures.lock()->last_error = "refused";
  EXPECT_EQ(take("size=N/A time=N/A bitrate=N/A"), std::nullopt);
  EXPECT_EQ(take("size=0kB time=00:00:00.00 bitrate=N/A"), std::nullopt);
  EXPECT_EQ(figures().status, OutputStatus::idle);
  EXPECT_EQ(take("size=1kB time=00:00:00.51 bitrate= 128.0kbits/s speed=1x"), "Out A: live");
  EXPECT_EQ(figures().status, OutputStatus::live);
  EXPECT_EQ(figures().retries, 0);
  EXPECT_EQ(figures().last_error, "");
  EXPECT_EQ(figures().live_since, 1234);
  EXPECT_DOUBLE_EQ(figures().kbps, 128);
  EXPECT_EQ(take("size=9kB time=01:02:03.50 bitrate=N/A"), std::nullopt);
  EXPECT_DOUBLE_EQ(figures().time_sec, 3723.5);
  EXPECT_DOUBLE_EQ(figures().kbps, 128);
  // Not three numbers: nothing changes.
  EXPECT_EQ(take("time=02:03.00 bitrate=64.0kbits/s"), std::nullopt);
  EXPECT_DOUBLE_EQ(figures().time_sec, 3723.5);
  EXPECT_DOUBLE_EQ(figures().kbps, 128);
  EXPECT_THAT(state->recent_lines.copy(), IsEmpty());
}

TEST_F(ErrorLines, ErrorWordsMakeTheLastErrorAndEveryLineIsKeptMaskedAndCut) {
  take("Stream mapping:");
  EXPECT_EQ(figures().last_error, "");
  take("Connection to tcp://x:1 FAILED: Connection refused");
  EXPECT_EQ(figures().last_error, "Connection to tcp://x:1 FAILED: Connection refused");
  take("rtmp://h/app/KEY123: I/O error", {"KEY123"});
  EXPECT_EQ(figures().last_error, "rtmp://h/app/" + kMask + ": I/O error");
  take(std::string(500, 'x'));
  const auto lines = state->recent_lines.copy();
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines.back(), std::string(300, 'x'));
}

TEST_F(ErrorLines, KeepsTheLastFortyLines) {
  for (int i = 1; i <= 41; ++i) take(fmt::format("line {}", i));
  const auto lines = state->recent_lines.copy();
  ASSERT_EQ(lines.size(), 40);
  EXPECT_EQ(lines.front(), "line 2");
  EXPECT_EQ(lines.back(), "line 41");
}

/// A shell script stands in for FFmpeg: the builder gives "-c" and the script.
struct Supervised : testing::Test {
  // A child that ends leaves its feeder writing to a closed pipe, as in the studio.
  static void SetUpTestSuite() { prepare_signals(); }

  SuperviseSpec spec(std::string script) {
    return SuperviseSpec{
        .ffmpeg = "/bin/sh",
        .working_folder = folder.path(),
        .builder = [this, script = std::move(script)](bool overlay) -> Result<ChildCommand> {
          overlays.lock()->push_back(overlay);
          return ChildCommand{{"-c", script}, {"s3cret"}};
        },
        .log = [this](std::string_view message) { messages.lock()->emplace_back(message); },
        .changed = [this] { ++changes; },
    };
  }
  std::vector<std::string> logged() const { return messages.copy(); }
  OutputStatus status() const { return state->figures.lock()->status; }
  bool ended() const { return child_wait_ended(*state, 20s); }

  TempFolder folder;
  std::shared_ptr<OutputState> state = output_state_new("t1", "Test");
  Guarded<std::vector<std::string>> messages;
  Guarded<std::vector<bool>> overlays;
  std::atomic<int> changes = 0;
};

TEST_F(Supervised, RestartsAChildThatEndsAndTellsWhy) {
  ffmpeg_supervise_spawn(state, spec("echo 'tcp://h: Connection refused s3cret' >&2; exit 3"));
  ASSERT_TRUE(eventually([&] { return !logged().empty(); }));
  EXPECT_EQ(logged().front(),
            "Test: disconnected (code Some(3)) \u2014 tcp://h: Connection refused " + kMask +
                " \u2014 retry in 2s (lived 0s)");
  EXPECT_EQ(status(), OutputStatus::reconnecting);
  EXPECT_EQ(state->figures.lock()->retries, 1);
  EXPECT_TRUE(state->want);
  EXPECT_GT(changes, 0);
  child_kill(*state);
  ASSERT_TRUE(ended());
  EXPECT_EQ(status(), OutputStatus::idle);
  EXPECT_EQ(logged().size(), 1);
}

TEST_F(Supervised, AStopWhileTheChildRunsEndsItWithoutADisconnection) {
  ffmpeg_supervise_spawn(state, spec("echo 'frame=1 time=00:00:01.00 bitrate=96.0kbits/s' >&2; "
                                     "exec sleep 60"));
  ASSERT_TRUE(eventually([&] { return status() == OutputStatus::live; }));
  EXPECT_THAT(logged(), ElementsAre("Test: live"));
  const Json shown = output_status_json(*state);
  EXPECT_EQ(shown["state"], "live");
  EXPECT_EQ(shown["kbps"], 96.0);
  EXPECT_EQ(shown["want"], true);
  EXPECT_EQ(shown["liveSince"].is_number_integer(), true);
  child_kill(*state);
  ASSERT_TRUE(ended());
  EXPECT_EQ(status(), OutputStatus::idle);
  EXPECT_THAT(logged(), ElementsAre("Test: live"));
  EXPECT_EQ(output_status_json(*state)["want"], false);
}

TEST_F(Supervised, EachAttemptThatGoesLiveIsToldOnce) {
  std::atomic<int> lives = 0;
  auto told = spec("echo 'time=00:00:01.00' >&2; echo 'time=00:00:02.00' >&2; exec sleep 60");
  told.goes_live = [&] { ++lives; };
  ffmpeg_supervise_spawn(state, std::move(told));
  ASSERT_TRUE(eventually([&] { return state->figures.lock()->time_sec == 2; }));
  EXPECT_EQ(lives, 1) << "two progress lines, one attempt";
  // The child ends as FFmpeg does when its server goes; the next attempt is live again.
  state->slot.lock()->process->kill();
  ASSERT_TRUE(eventually([&] { return lives == 2; }));
  child_kill(*state);
  ASSERT_TRUE(ended());
  EXPECT_EQ(lives, 2);
  EXPECT_EQ(overlays.lock()->size(), 2U);
}

TEST_F(Supervised, AChildThatClosedItsErrorOutputCanStillBeStopped) {
  ffmpeg_supervise_spawn(state, spec("exec 2>&-; exec sleep 60"));
  ASSERT_TRUE(eventually([&] { return state->slot.lock()->process != nullptr; }));
  child_kill(*state);
  ASSERT_TRUE(ended());
  EXPECT_EQ(status(), OutputStatus::idle);
}

TEST_F(Supervised, ABuilderFailureStopsForGood) {
  auto failing = spec("");
  failing.builder = [](bool) -> Result<ChildCommand> { return fail("Output was removed"); };
  ffmpeg_supervise_spawn(state, std::move(failing));
  ASSERT_TRUE(ended());
  EXPECT_EQ(status(), OutputStatus::error);
  EXPECT_EQ(state->figures.lock()->last_error, "Output was removed");
  EXPECT_FALSE(state->want);
  EXPECT_THAT(logged(), ElementsAre("Test: Output was removed"));
}

TEST_F(Supervised, AProgramThatCannotStartIsRetriedQuietly) {
  auto missing = spec("");
  missing.ffmpeg = folder / "no-such-ffmpeg";
  ffmpeg_supervise_spawn(state, std::move(missing));
  ASSERT_TRUE(eventually([&] { return !state->figures.lock()->last_error.empty(); }));
  EXPECT_THAT(state->figures.lock()->last_error, HasSubstr("Cannot start FFmpeg: "));
  EXPECT_EQ(status(), OutputStatus::connecting);
  child_kill(*state);
  ASSERT_TRUE(ended());
  EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(Supervised, DrawsNoOverlayOnceFfmpegSaysItCannot) {
  ffmpeg_supervise_spawn(state, spec("echo \"No such filter: 'drawtext'\" >&2; exit 1"));
  ASSERT_TRUE(eventually([&] { return overlays.lock()->size() >= 2; }));
  child_kill(*state);
  ASSERT_TRUE(ended());
  EXPECT_THAT(overlays.copy(), ElementsAre(true, false));
  EXPECT_EQ(logged().front(), "Test: overlay disabled (FFmpeg build lacks drawtext)");
  EXPECT_FALSE(state->figures.lock()->overlay);
}

TEST_F(Supervised, HandsStandardOutputToTheSinkAndCountsIt) {
  Guarded<std::string> received;
  auto talking = spec("printf 'hello'; exec sleep 60");
  talking.output_sink = [&](std::string_view chunk) { received.lock()->append(chunk); };
  ffmpeg_supervise_spawn(state, std::move(talking));
  ASSERT_TRUE(eventually([&] { return received.copy() == "hello"; }));
  EXPECT_EQ(state->figures.lock()->bytes_in, 5);
  EXPECT_GT(state->last_data, 0);
  child_kill(*state);
  ASSERT_TRUE(ended());
}

struct FedSupervised : Supervised {
  void send_blocks(int count, char fill) {
    for (int i = 0; i < count; ++i) {
      feed_broadcast(source, FeedKind::programme,
                     std::make_shared<std::string>(kFeedBlockBytes, fill));
    }
  }
  FeedSubscribers source;
};

TEST_F(FedSupervised, FeedsTheChildAndAFileWriterFinishesItsFileWhenStopped) {
  const fs::path written = folder / "out.raw";
  auto writer = spec("cat > out.raw; echo done > finished");
  writer.source = &source;
  writer.finishes_on_end_of_input = true;
  ffmpeg_supervise_spawn(state, std::move(writer));
  ASSERT_TRUE(eventually([&] { return state->slot.lock()->input != nullptr; }));
  send_blocks(3, 'a');
  // Blocks of the other feed are not this child's.
  feed_broadcast(source, FeedKind::return_feed, std::make_shared<std::string>(100, 'r'));
  ASSERT_TRUE(eventually(
      [&] { return file_info(written).value_or(FileInfo{}).size == 3 * kFeedBlockBytes; }));
  child_kill(*state);
  ASSERT_TRUE(ended());
  EXPECT_EQ(read_file(folder / "finished").value_or(""), "done\n");
  EXPECT_EQ(read_file(written)->find('r'), std::string::npos);
  EXPECT_EQ(status(), OutputStatus::idle);
}

TEST_F(FedSupervised, AFileWriterThatIgnoresTheEndOfItsInputIsKilledAfterAGrace) {
  auto deaf = spec("exec sleep 60");
  deaf.source = &source;
  deaf.finishes_on_end_of_input = true;
  ffmpeg_supervise_spawn(state, std::move(deaf));
  ASSERT_TRUE(eventually([&] { return state->slot.lock()->input != nullptr; }));
  child_kill(*state);
  ASSERT_TRUE(ended());
  EXPECT_EQ(status(), OutputStatus::idle);
}

TEST_F(FedSupervised, AChildThatReadsNothingLosesBlocksAndHoldsUpNobody) {
  auto stalled = spec("exec sleep 60");
  stalled.source = &source;
  ffmpeg_supervise_spawn(state, std::move(stalled));
  ASSERT_TRUE(eventually([&] { return state->slot.lock()->input != nullptr; }));
  // The pipe takes some blocks and the queue 60; the rest are counted as dropped.
  send_blocks(200, 'x');
  const auto input = state->slot.lock()->input;
  EXPECT_GT(input->dropped_bytes.load(), 0);
  child_kill(*state);
  ASSERT_TRUE(ended());
}

}  // namespace
}  // namespace solvane
