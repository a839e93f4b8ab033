#include "library/loudness.h"

#include <gmock/gmock.h>

#include "platform/process.h"
#include "support/test_station.h"

namespace solvane {
namespace {

/// Makes a WAV file from one of FFmpeg's test sources.
fs::path generated(const TempFolder& folder, const std::string& name, const std::string& source) {
  const fs::path file = folder / name;
  const auto program = find_on_path("ffmpeg");
  EXPECT_TRUE(program) << "the tests need the ffmpeg program";
  if (!program) return file;
  const std::vector<std::string> arguments{"-nostdin", "-v",   "error", "-y", "-f",         "lavfi",
                                           "-i",       source, "-ac",   "2",  to_text(file)};
  const auto run = run_and_capture({.program = *program, .arguments = arguments}, 60s);
  EXPECT_TRUE(run && run->status.code == 0) << source;
  return file;
}

TEST(Loudness, IsGatedIntegratedLoudnessAndSamplePeak) {
  TempFolder folder;
  // FFmpeg spreads one channel over two at -3 dB, so a tone of amplitude 0.5 peaks at -9 dBFS;
  // in both channels alike, a 1 kHz tone measures as loud as it peaks.
  const auto tone = measure_loudness(
      generated(folder, "tone.wav", "sine=frequency=1000:duration=3,volume=0.5*8"));
  ASSERT_TRUE(tone);
  EXPECT_NEAR(tone->lufs, -9.0, 0.2);
  EXPECT_NEAR(tone->peak_db, -9.0, 0.2);
  EXPECT_EQ(tone->lufs * 10, std::round(tone->lufs * 10)) << "one decimal";

  // A second of that tone, then three at -66 dBFS. Ungated, the mean would be 6 LU lower; the
  // relative gate leaves out all but the blocks that overlap the tone.
  const auto gated = measure_loudness(
      generated(folder, "gated.wav",
                "sine=frequency=1000:duration=4,volume='if(lt(t,1),4,0.004)':eval=frame"));
  ASSERT_TRUE(gated);
  EXPECT_NEAR(gated->lufs, tone->lufs - 1, 0.5);

  EXPECT_FALSE(measure_loudness(generated(folder, "silence.wav", "anullsrc=d=3")));
  EXPECT_FALSE(
      measure_loudness(generated(folder, "short.wav", "sine=frequency=1000:duration=0.3")));
  write_file(folder / "text.mp3", "no audio at all");
  EXPECT_FALSE(measure_loudness(folder / "text.mp3"));
}

TEST(Loudness, IsStoredOnceAndAFailureCannotPlay) {
  TestStation station;
  const auto library = library_load(*station.store, station.notifier);
  TempFolder folder;
  const fs::path tone = generated(folder, "tone.wav", "sine=frequency=1000:duration=2");
  write_file(folder / "text.mp3", "no audio at all");
  {
    const auto db = library->db.lock();
    db->tracks.put({.id = "good", .path = to_text(tone), .playable = true});
    db->tracks.put({.id = "bad", .path = to_text(folder / "text.mp3"), .playable = true});
    db->tracks.put({.id = "done", .path = to_text(tone), .lufs = -99, .peak = 1});
    db->tracks.put({.id = "gone", .path = to_text(tone), .missing = true});
  }
  for (const char* const id : {"good", "bad", "done", "gone", "unknown"}) {
    library->loudness_queue.send(id);
  }
  library_measure_queued(*library);

  const Track good = *library_track_by_id(*library, "good");
  EXPECT_NEAR(*good.lufs, -21.1, 0.3);
  EXPECT_TRUE(good.playable);
  const Track bad = *library_track_by_id(*library, "bad");
  EXPECT_EQ(bad.lufs, kUnmeasurableLufs);
  EXPECT_FALSE(bad.playable);
  EXPECT_EQ(library_track_by_id(*library, "done")->peak, 1) << "measured once only";
  EXPECT_FALSE(library_track_by_id(*library, "gone")->lufs);
  const auto events = station.events("library:track");
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0]["id"], "good");
  EXPECT_EQ(events[1]["lufs"], -99);
}

}  // namespace
}  // namespace solvane
