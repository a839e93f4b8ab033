/*
 * Runs the recorder's track thread against a real child process and checks what arrives at the
 * other end. Samples go from the test into a ring, the thread takes them out and writes them to
 * the child's input, and counters, level and failure flag come back through shared state. A case
 * ends by stopping the tap and joining the thread before it reads the file or the log, as these
 * are complete only then.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include "recorder/track_encoder.h"
#include "support/test_station.h"

namespace solvane {
namespace {

/// A stand-in encoder: a shell that does what the test says with its input.
class TrackThread : public ::testing::Test {
 protected:
  // Without this, writing to a child that has exited would end the whole test process by signal.
  // Ignored, the write returns an error that the thread can report.
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

  // The ring holds three overview buckets of frames for the given channels. The fixture keeps the
  // writing end, and the reading end moves into the thread.
  std::jthread start(const std::string& script, std::size_t channels = 2) {
    auto child = Process::start(Command{.program = "/bin/sh",
                                        .arguments = {"-c", script},
                                        .input = Stdio::pipe,
                                        .errors = Stdio::pipe});
    EXPECT_TRUE(child) << child.error();
    auto [producer, consumer] = ring_buffer_new(3 * kOverviewFrames * channels);
    producer_.emplace(std::move(producer));
    return recorder_track_start(5000, TrackJob{.child = std::move(*child),
                                               .ring = std::move(consumer),
                                               .channels = channels,
                                               .counts_frames = true,
                                               .label = "Guest",
                                               .logger = station_.logger,
                                               .session = session_,
                                               .track = track_});
  }

  /// As the engine does when the recorder removes the tap.
  void end_tap() {
    track_->stop = true;
    producer_.reset();
  }

  TestStation station_;
  std::shared_ptr<SessionCounters> session_ = std::make_shared<SessionCounters>();
  std::shared_ptr<TrackShared> track_ = std::make_shared<TrackShared>();
  std::optional<RingProducer> producer_;
};

TEST_F(TrackThread, EverySampleInTheRingReachesTheFileAfterTheStop) {
  const fs::path file = station_.folder / "track.raw";
  std::jthread thread = start(fmt::format("cat > '{}'", to_text(file)));
  std::vector<float> samples;
  // Fewer frames than the ring holds, so the push succeeds in full however late the thread starts.
  // The 100 frames beyond two buckets reach the file and the frame count but give no overview
  // byte.
  for (std::size_t i = 0; i < 2 * kOverviewFrames + 100; ++i) {
    samples.push_back(1.0F);
    samples.push_back(-0.25F);
  }
  ASSERT_EQ(producer_->push_slice(samples, 2), samples.size());
  end_tap();
  thread.join();

  const auto written = read_file(file);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->size(), samples.size() * sizeof(float));
  EXPECT_EQ(session_->frames, 2 * kOverviewFrames + 100);
  EXPECT_THAT(*track_->overview.lock(), ::testing::ElementsAre(255, 255));
  EXPECT_FALSE(track_->failed);
  EXPECT_TRUE(station_.log_messages().empty());
}

// A pipe can accept some data before the child is gone, so one push need not fail. Several pushes
// may follow the failure, yet the log may hold a single stop message, followed by the child's
// error text. The ring must go on draining, or it would fill up and refuse samples.
TEST_F(TrackThread, AnEncoderThatStopsReadingIsReportedOnceAndTheRingStillDrains) {
  std::jthread thread = start("echo 'disk full' >&2; exit 3", 1);
  const std::vector<float> second(48000, 0.5F);
  // Pushed until the child has gone and a write has failed on its closed input.
  ASSERT_TRUE(eventually([&] {
    producer_->push_slice(second);
    return track_->failed.load();
  }));
  ASSERT_TRUE(eventually([&] { return producer_->free_slots() == 3 * kOverviewFrames; }))
      << "still drained";
  end_tap();
  thread.join();
  EXPECT_THAT(station_.log_messages(),
              ::testing::ElementsAre("Encoder for \"Guest\" stopped — check the disk",
                                     "FFmpeg (Guest): disk full"));
}

TEST_F(TrackThread, WhilePausedNothingIsWrittenOrCounted) {
  const fs::path file = station_.folder / "track.raw";
  std::jthread thread = start(fmt::format("cat > '{}'", to_text(file)), 1);
  session_set_paused(*session_, true);
  const std::vector<float> samples(4800, 0.5F);
  producer_->push_slice(samples);
  // Waiting here makes sure the paused samples were taken before the resume. Otherwise pause and
  // resume could fall on the same frame, which is no pause, and both blocks would be written. As
  // it is, the second 4800 samples alone are written and counted.
  ASSERT_TRUE(eventually([&] { return track_->level > 0.4F; })) << "the level moves";
  session_set_paused(*session_, false);
  producer_->push_slice(samples);
  end_tap();
  thread.join();
  EXPECT_EQ(read_file(file)->size(), samples.size() * sizeof(float));
  EXPECT_EQ(session_->frames, samples.size());
}

}  // namespace
}  // namespace solvane
