/*
 * Checks the way from a file on disk to stereo floats at 48 kHz: the pieces of the decoder, whole
 * files through decode_to_48k, and decks that a decoder thread fills through a ring. The sources
 * are written here byte by byte or made by the ffmpeg program, in one folder that the tests of the
 * fixture share. Lossless files hold numbered frames, so a wrong start, a gap or a repeat shows as
 * a wrong number. Lossy files have no exact source to compare with, so a decode from the middle is
 * held against a decode of the whole.
 */
#include "audio/decoder.h"

#include <gmock/gmock.h>

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>

#include "audio/frame_converter.h"
#include "audio/media_reader.h"
#include "audio/track_decoder.h"
#include "offline_studio.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/test_station.h"

namespace solvane {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr std::size_t kRate = kSampleRate;
constexpr double kPi = std::numbers::pi;

// ---- Files written here, byte by byte ----

void put_le(std::string& bytes, std::uint64_t value, int width) {
  // Lowest byte first: 44100, which is 0xAC44, becomes 44 AC at width 2. Bytes of the value beyond
  // the width are dropped without notice.
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The defaults describe 16-bit stereo at the studio's rate. Nothing derives block_align, so
// whoever changes the channels or the bits must set it to match: 2 channels of 16 bits make 4
// bytes, and so does 1 channel of 32.
struct WavFormat {
  std::uint16_t tag = 1;  // 1 integer PCM, 3 float, 0x11 IMA ADPCM
  std::uint16_t channels = 2;
  std::uint32_t rate = kRate;
  std::uint16_t bits = 16;
  std::uint16_t block_align = 4;
  /// What follows the size of the extension in the format chunk.
  std::string extension;
};

void write_wav(const fs::path& path, const WavFormat& format, std::string_view data) {
  std::string fmt;
  put_le(fmt, format.tag, 2);
  put_le(fmt, format.channels, 2);
  put_le(fmt, format.rate, 4);
  // Bytes per second, 48000 * 4 = 192000 with the defaults; widened first so that the product
  // cannot overflow 32 bits.
  put_le(fmt, std::uint64_t{format.rate} * format.block_align, 4);
  put_le(fmt, format.block_align, 2);
  put_le(fmt, format.bits, 2);
  // Plain PCM ends its format chunk after 16 bytes. The other tags go on with the size of an
  // extension, which is 0 for the float files.
  if (format.tag != 1) {
    put_le(fmt, format.extension.size(), 2);
    fmt += format.extension;
  }
  std::string file = "RIFF";
  // The size counts what follows it: "WAVE", the format chunk with its 8-byte head, and the data
  // with its own. With plain PCM the samples begin at byte 12 + 8 + 16 + 8 = 44.
  put_le(file, 4 + 8 + fmt.size() + 8 + data.size(), 4);
  file += "WAVEfmt ";
  put_le(file, fmt.size(), 4);
  file += fmt + "data";
  put_le(file, data.size(), 4);
  file += data;
  ASSERT_TRUE(write_file(path, file));
}

/// 16-bit stereo whose frame i holds i itself: left i % 32768, right i / 32768.
std::string numbered_frames(std::size_t frames) {
  // Two digits of base 32768, because a signed 16-bit sample goes no higher than 32767. Frame
  // 40000 becomes left 7232, right 1.
  std::string data;
  for (std::size_t i = 0; i < frames; ++i) {
    put_le(data, i % 32768, 2);
    put_le(data, i / 32768, 2);
  }
  return data;
}

/// The frame number that `numbered_frames` wrote into a decoded frame.
std::int64_t number_of(float left, float right) {
  // Undoes the division by 32768 that turns 16-bit samples into floats; the rounding takes up
  // small errors. Left 7232 / 32768 and right 1 / 32768 give 40000 again.
  return std::lround(left * 32768) + 32768 * std::lround(right * 32768);
}

std::string floats(std::span<const float> samples) {
  std::string data;
  // The bits are copied, not the value converted, so infinities and NaN reach the file as they
  // are.
  for (const float x : samples) put_le(data, std::bit_cast<std::uint32_t>(x), 4);
  return data;
}

std::vector<float> sine(double hertz, double amplitude, double rate, std::size_t frames) {
  std::vector<float> samples(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    samples[i] = static_cast<float>(amplitude * std::sin(2 * kPi * hertz * i / rate));
  }
  return samples;
}

void write_float_wav(const fs::path& path, std::uint32_t rate, std::span<const float> mono) {
  write_wav(path, {.tag = 3, .channels = 1, .rate = rate, .bits = 32, .block_align = 4},
            floats(mono));
}

// ---- Files made by the ffmpeg program ----

void ffmpeg(std::vector<std::string> arguments) {
  const auto program = find_on_path("ffmpeg");
  ASSERT_TRUE(program) << "the tests need the ffmpeg program";
  // Goes in front of the caller's arguments. With -nostdin ffmpeg leaves the input of the test
  // program alone, and with -y it overwrites a file of the same name instead of refusing. The
  // output file must be the last argument, as the message below names the failed file by it.
  arguments.insert(arguments.begin(), {"-nostdin", "-v", "error", "-y"});
  const auto run = run_and_capture({.program = *program, .arguments = arguments}, 120s);
  ASSERT_TRUE(run && run->status.code == 0) << "ffmpeg failed for " << arguments.back();
}

/// Four seconds of music enough for a codec: two tones that wander, far from clipping.
std::vector<std::string> music_source(int rate) {
  // The input half of a command line, to which the caller adds the codec and the output file. The
  // sides differ and their pitch changes with time, so that swapped sides or a shifted start show
  // as a difference.
  return {"-f",
          "lavfi",
          "-i",
          fmt::format("aevalsrc=0.3*sin(2*PI*(440+40*sin(3*t))*t)|0.3*sin("
                      "2*PI*660*t+sin(5*t)):s={}:d={}",
                      rate, 4),
          "-ac",
          "2"};
}

// The samples are interleaved, left first. They hold what the sink received even when the result
// is an error, so a test can also check that nothing came before a failure.
struct Decoded {
  Result<> result;
  std::vector<float> samples;

  std::size_t frames() const { return samples.size() / 2; }
  float left(std::size_t frame) const { return samples[2 * frame]; }
  float right(std::size_t frame) const { return samples[2 * frame + 1]; }
};

// 86400 s is a whole day, so by default the budget never ends one of these short files.
Decoded decode(const fs::path& path, double start = 0, double max_seconds = 86400) {
  Decoded decoded;
  decoded.result = decode_to_48k(path, start, max_seconds, [&](std::span<const float> samples) {
    // Each chunk must hold whole frames, or left and right would change places from the next chunk
    // on.
    EXPECT_EQ(samples.size() % 2, 0U);
    decoded.samples.insert(decoded.samples.end(), samples.begin(), samples.end());
    return true;
  });
  return decoded;
}

/// The largest difference between `part` and `whole` from `frame` on, over both sides.
float largest_difference(const Decoded& part, const Decoded& whole, std::size_t frame) {
  float largest = 0;
  // i counts samples and frame counts frames, hence the doubling. Only the overlap is compared,
  // and with none the answer is 0, so a caller has to check the lengths as well.
  for (std::size_t i = 0; i < part.samples.size() && 2 * frame + i < whole.samples.size(); ++i) {
    largest = std::max(largest, std::abs(part.samples[i] - whole.samples[2 * frame + i]));
  }
  return largest;
}

class Decoding : public ::testing::Test {
 protected:
  // Runs once for the suite, so that the ffmpeg runs are not repeated for each test. The tests
  // share these files, so a test that writes a file of its own must choose a name that is not in
  // this list.
  static void SetUpTestSuite() {
    folder_ = new TempFolder;
    const auto at = [](const char* name) { return (*folder_ / name).string(); };
    write_wav(at("numbered.wav"), {}, numbered_frames(3 * kRate));
    // Lossless in other containers.
    ffmpeg({"-i", at("numbered.wav"), "-c:a", "flac", at("numbered.flac")});
    ffmpeg({"-i", at("numbered.wav"), "-c:a", "pcm_s16be", at("numbered.aiff")});
    ffmpeg({"-i", at("numbered.wav"), "-c:a", "pcm_s16le", at("numbered.caf")});
    ffmpeg({"-i", at("numbered.wav"), "-c:a", "pcm_s16le", "-f", "matroska", at("numbered.mka")});
    // Compressed, at the studio's rate and at 44.1 kHz, and one of 24 bits at 44.1 kHz.
    auto music = [&](int rate, std::vector<std::string> codec, const char* name) {
      auto arguments = music_source(rate);
      arguments.insert(arguments.end(), codec.begin(), codec.end());
      arguments.push_back(at(name));
      ffmpeg(arguments);
    };
    music(48000, {"-c:a", "libmp3lame", "-b:a", "192k"}, "music.mp3");
    music(44100, {"-c:a", "libmp3lame", "-q:a", "2"}, "music44.mp3");
    music(48000, {"-c:a", "mp2", "-b:a", "256k"}, "music.mp2");
    music(48000, {"-c:a", "libopus", "-b:a", "128k"}, "music.opus");
    music(48000, {"-c:a", "libopus", "-b:a", "96k", "-f", "ogg"}, "music-opus.ogg");
    music(44100, {"-c:a", "libvorbis", "-q:a", "5"}, "music.ogg");
    music(44100, {"-c:a", "aac", "-b:a", "160k"}, "music.m4a");
    music(44100, {"-c:a", "aac", "-b:a", "160k", "-f", "adts"}, "music.aac");
    music(44100, {"-c:a", "pcm_s24be"}, "music44.aif");
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  static fs::path file(const char* name) { return *folder_ / name; }
  static TempFolder* folder_;
};

TempFolder* Decoding::folder_ = nullptr;

// ---- The hand-over of one resampled chunk ----

TEST(HandOverChunk, InterleavesCountsAndPassesTheAnswerOn) {
  // The buffer has old content, which must be replaced, and the count begins at 10, to which the 3
  // new frames must be added.
  std::vector<float> interleaved{9, 9, 9};
  std::uint64_t frames = 10;
  std::vector<float> received;
  const DecodeSink stop = [&](std::span<const float> samples) {
    received.assign(samples.begin(), samples.end());
    return false;
  };
  const std::vector<float> left{1, 2, 3};
  // One sample longer than the left side: the frames end with the shorter side, and the 7 is
  // dropped.
  const std::vector<float> right{4, 5, 6, 7};
  EXPECT_FALSE(hand_over_chunk(left, right, interleaved, frames, stop));
  EXPECT_THAT(received, ElementsAre(1, 4, 2, 5, 3, 6));
  EXPECT_EQ(frames, 13U);

  std::size_t calls = 0;
  const DecodeSink go_on = [&](std::span<const float> samples) {
    received.assign(samples.begin(), samples.end());
    ++calls;
    return true;
  };
  // An empty chunk is still handed to the sink, and its answer is still passed on.
  EXPECT_TRUE(hand_over_chunk({}, {}, interleaved, frames, go_on));
  EXPECT_EQ(calls, 1U);
  EXPECT_THAT(received, IsEmpty());
  EXPECT_EQ(frames, 13U);

  const float infinity = std::numeric_limits<float>::infinity();
  // Both bad samples become 0. The right side has three samples, but the two on the left set the
  // length.
  const std::vector<float> bad{infinity, std::nanf("")};
  EXPECT_TRUE(hand_over_chunk(bad, left, interleaved, frames, go_on));
  EXPECT_THAT(received, ElementsAre(0, 1, 0, 2));
}

TEST(ResamplerStart, CutsTheSourceWhereItMeetsAFrame) {
  // The source is cut at source_seconds, and discard counts the studio frames to drop after the
  // cut, so that cut and discard together give start_frame. For 504100 at 44.1 kHz the cut is at
  // frame 503840 = 3149 * 160, which is source sample 3149 * 147 = 462903, and the remaining 260
  // frames are dropped.
  struct Case {
    std::uint64_t start_frame;
    int rate;
    double source_seconds;
    std::uint64_t discard;
  };
  // At 44.1 kHz source samples meet the studio's frames every 160 frames (147 samples).
  const std::vector<Case> cases{
      {0, 44100, 0, 0},
      {100, 44100, 0, 100},
      {504000, 44100, (504000 - 160) / 48000.0, 160},
      {504100, 44100, (504100 - 260) / 48000.0, 260},
      {504150, 44100, (504150 - 150) / 48000.0, 150},
      {59256, 48000, 59256 / 48000.0, 0},
      {96001, 96000, (96001 - 128) / 48000.0, 128},
  };
  // The resampled cases fit a run-up of at least 128 frames: 150 frames after a meeting point are
  // enough, while 100 are not and take another 160. Near the beginning the run-up is what there
  // is, as with frame 100. At 48 kHz nothing is dropped.
  for (const auto& [start_frame, rate, source_seconds, discard] : cases) {
    const ResamplerStart start = resampler_start(start_frame, rate);
    EXPECT_DOUBLE_EQ(start.source_seconds, source_seconds) << start_frame << " at " << rate;
    EXPECT_EQ(start.discard_frames, discard) << start_frame << " at " << rate;
    // The cut is a whole source sample.
    const double sample = start.source_seconds * rate;
    EXPECT_NEAR(sample, std::round(sample), 1e-6);
  }
}

// ---- Whole files ----

TEST_F(Decoding, LosslessFilesPassSampleForSampleFromAnyStart) {
  struct Case {
    const char* name;
    /// Frames by which the start may miss: Matroska stamps its blocks to the millisecond.
    std::int64_t slack;
  };
  // A millisecond is 48 frames, so a time rounded to the nearest one is off by up to 24.
  const std::vector<Case> cases{{"numbered.wav", 0},
                                {"numbered.flac", 0},
                                {"numbered.aiff", 0},
                                {"numbered.caf", 0},
                                {"numbered.mka", 24}};
  // 1.2345 s is frame 59256, inside a packet and not at its edge; 2.999 s leaves about 48 frames
  // before the end.
  const std::vector<double> starts{0, 0.04, 0.5, 1.2345, 1.5, 2.999};
  for (const auto& [name, slack] : cases) {
    for (const double start : starts) {
      const Decoded decoded = decode(file(name), start);
      ASSERT_TRUE(decoded.result) << name << ": " << decoded.result.error();
      ASSERT_GT(decoded.frames(), 0U);
      const auto first = static_cast<std::int64_t>(start * kRate);
      const std::int64_t got = number_of(decoded.left(0), decoded.right(0));
      EXPECT_NEAR(got, first, slack) << name << " from " << start;
      // The length is measured from the frame that really came first, so the slack allowed for the
      // start does not excuse a lost end.
      ASSERT_EQ(decoded.frames(), 3 * kRate - got) << name << " from " << start;
      // Each frame must be the successor of the one before, so a frame dropped or repeated at a
      // packet's edge fails at its own index.
      for (std::size_t i = 0; i < decoded.frames(); ++i) {
        ASSERT_EQ(number_of(decoded.left(i), decoded.right(i)), got + std::int64_t(i))
            << name << " from " << start << ", frame " << i;
      }
    }
  }
}

TEST_F(Decoding, StartsBeyondTheEndGiveNothingAndSucceed) {
  // 3.0 is exactly the end of the file. 1e30 s makes a frame number far beyond 64 bits, so the
  // start must be handled without relying on such a conversion.
  for (const double start : {3.0, 10.0, 1e30}) {
    const Decoded decoded = decode(file("numbered.flac"), start);
    EXPECT_TRUE(decoded.result) << start;
    EXPECT_EQ(decoded.frames(), 0U) << start;
  }
}

TEST_F(Decoding, CompressedFilesStartWhereTheWholeDecodeHasThatFrame) {
  struct Case {
    const char* name;
    double start;
    /// How far apart two decodes of a lossy codec may be, which start at other packets.
    float tolerance;
  };
  const std::vector<Case> cases{
      {"music.mp3", 2.5, 1e-4F},      {"music.mp3", 1.2345, 1e-4F},   {"music44.mp3", 2.5, 1e-4F},
      {"music44.mp3", 1.7771, 1e-4F}, {"music.mp2", 2.25, 1e-4F},     {"music.opus", 2.5, 1e-3F},
      {"music-opus.ogg", 1.9, 1e-3F}, {"music.ogg", 2.5, 1e-4F},      {"music.m4a", 2.5, 1e-4F},
      {"music.aac", 2.5, 1e-4F},      {"music44.aif", 3.3333, 1e-5F}, {"music44.aif", 0.3, 1e-5F},
  };
  for (const auto& [name, start, tolerance] : cases) {
    // The codec has changed the samples, so this decode from the beginning is the reference, not
    // the tone that went in.
    const Decoded whole = decode(file(name));
    ASSERT_TRUE(whole.result) << name << ": " << whole.result.error();
    // Each lasts 4 s, give or take a codec's padding, which raw AAC cannot state.
    EXPECT_NEAR(static_cast<double>(whole.frames()), 4.0 * kRate, 0.05 * kRate) << name;

    const Decoded part = decode(file(name), start);
    ASSERT_TRUE(part.result) << name << ": " << part.result.error();
    // Cut down to a whole frame, as the first frame of the partial decode is expected to be.
    const auto first = static_cast<std::size_t>(start * kRate);
    EXPECT_NEAR(static_cast<double>(part.frames()), static_cast<double>(whole.frames() - first), 2)
        << name << " from " << start;
    EXPECT_LT(largest_difference(part, whole, first), tolerance) << name << " from " << start;
    // One frame earlier or later would be far off.
    EXPECT_GT(largest_difference(part, whole, first + 1), 0.01F) << name << " from " << start;
  }
}

TEST_F(Decoding, ResamplesA44kSineToTheSameToneAndLevelAt48k) {
  constexpr double kHertz = 1000;
  constexpr double kAmplitude = 0.5;
  const fs::path path = file("sine44.wav");
  write_float_wav(path, 44100, sine(kHertz, kAmplitude, 44100, 2 * 44100));

  for (const double start : {0.0, 0.75, 1.2345}) {
    const Decoded decoded = decode(path, start);
    ASSERT_TRUE(decoded.result) << decoded.result.error();
    const auto first = static_cast<std::size_t>(start * kRate);
    EXPECT_NEAR(static_cast<double>(decoded.frames()), 2.0 * kRate - first, 2) << start;
    // Every frame where the tone would have it, at its level: its frequency and phase are right.
    // The filter's reach is left out at both ends of the file.
    const std::size_t from = start == 0 ? 200 : 0;
    float largest = 0;
    for (std::size_t i = from; i + 200 < decoded.frames(); ++i) {
      // The time is counted from the beginning of the file, not of the decode, so a start that is
      // off shows as a shifted phase.
      const double t = static_cast<double>(first + i) / kRate;
      const double expected = kAmplitude * std::sin(2 * kPi * kHertz * t);
      largest = std::max(largest, std::abs(decoded.left(i) - static_cast<float>(expected)));
      ASSERT_EQ(decoded.left(i), decoded.right(i));
    }
    // The tone climbs by up to 2 * pi * 1000 * 0.5 / 48000, about 0.065, from one frame to the
    // next, so being off by even a thousandth of a frame would exceed this bound.
    EXPECT_LT(largest, 1e-5F) << "from " << start;
  }
}

TEST_F(Decoding, EndsTheResampledFileWithItsLastFrames) {
  // A step keeps its level from the first frame to the last, and stops there.
  const fs::path path = file("step44.wav");
  write_float_wav(path, 44100, std::vector<float>(44100, 0.25F));
  const Decoded decoded = decode(path);
  ASSERT_TRUE(decoded.result);
  // One second in must be one second out, 44100 samples to 48000 frames. A resampler holds back
  // its last samples until it is flushed; without that the count would fall short.
  ASSERT_EQ(decoded.frames(), kRate);
  for (std::size_t i = 0; i < decoded.frames(); ++i)
    ASSERT_NEAR(decoded.left(i), 0.25F, 1e-4F) << i;
}

TEST_F(Decoding, TakesTheFirstTwoChannels) {
  struct Case {
    std::uint16_t channels;
    std::vector<std::int16_t> frame;
    float left;
    float right;
  };
  // Mono goes to both sides. Of six channels the first two are taken as they are: mixing in the
  // others would change the numbers.
  const std::vector<Case> cases{
      {1, {1000}, 1000, 1000},
      {2, {1000, -2000}, 1000, -2000},
      {6, {1000, -2000, 3000, 4000, 5000, 6000}, 1000, -2000},
  };
  for (const auto& [channels, frame, left, right] : cases) {
    std::string data;
    for (int i = 0; i < 4800; ++i) {
      // The cast keeps the bits of a negative sample: -2000 becomes 63536, which is 0xF830, and is
      // written as 30 F8.
      for (const std::int16_t x : frame) put_le(data, static_cast<std::uint16_t>(x), 2);
    }
    const fs::path path = file("channels.wav");
    write_wav(path, {.channels = channels, .block_align = static_cast<std::uint16_t>(2 * channels)},
              data);
    const Decoded decoded = decode(path);
    ASSERT_TRUE(decoded.result) << channels;
    ASSERT_EQ(decoded.frames(), 4800U) << channels;
    EXPECT_EQ(decoded.left(100), left / 32768) << channels;
    EXPECT_EQ(decoded.right(4799), right / 32768) << channels;
  }
}

TEST_F(Decoding, TurnsAnInfiniteSampleIntoSilenceAndKeepsTheRest) {
  const float infinity = std::numeric_limits<float>::infinity();
  // At 48 kHz the samples pass unchanged, so the gaps can be checked exactly; at 44.1 kHz they go
  // through the resampler, where one bad sample could spoil its neighbours.
  for (const std::uint32_t rate : {48000U, 44100U}) {
    // A tenth of a second is 4800 or 4410 samples, so the three positions below exist at both
    // rates.
    std::vector<float> mono(rate / 10, 0.5F);
    mono[1000] = infinity;
    mono[2000] = -infinity;
    mono[3000] = std::nanf("");
    const fs::path path = file("infinite.wav");
    write_float_wav(path, rate, mono);
    const Decoded decoded = decode(path);
    ASSERT_TRUE(decoded.result) << rate;
    EXPECT_NEAR(static_cast<double>(decoded.frames()), kRate / 10.0, 1) << rate;
    // Each gap is one sample wide; the resampler rings around it for a few frames, no more.
    std::size_t off_level = 0;
    for (const float x : decoded.samples) {
      ASSERT_TRUE(std::isfinite(x)) << rate;
      if (std::abs(x - 0.5F) > 0.1F) ++off_level;
    }
    // Two sides, three gaps and at most 8 frames around each: 48 samples.
    EXPECT_LE(off_level, 2 * 3 * 8U) << rate;
    if (rate == kRate) {
      EXPECT_EQ(decoded.left(1000), 0);
      EXPECT_EQ(decoded.left(999), 0.5F);
      EXPECT_EQ(decoded.left(1001), 0.5F);
    }
  }
}

TEST_F(Decoding, StopsAtTheBudgetOrWhenTheSinkSaysSo) {
  const Decoded budgeted = decode(file("numbered.wav"), 0, 0.5);
  ASSERT_TRUE(budgeted.result);
  EXPECT_GE(budgeted.frames(), kRate / 2);
  // The last packet may go beyond it, but not by much.
  EXPECT_LT(budgeted.frames(), kRate / 2 + 8192);

  std::size_t calls = 0;
  const auto stopped = decode_to_48k(file("music44.mp3"), 0, 86400, [&](std::span<const float>) {
    ++calls;
    return false;
  });
  // A sink that wants no more is no failure: the decode ends with success, and the sink is not
  // called again.
  EXPECT_TRUE(stopped);
  EXPECT_EQ(calls, 1U);
}

TEST_F(Decoding, RefusesWhatIsNoAudioFile) {
  const std::string target = file("numbered.wav").string();
  struct Case {
    const char* name;
    std::string content;
  };
  // The playlists name a file that does decode, so a reader that followed them would deliver
  // frames and fail the test. The last file ends after 30 bytes, inside the 44 bytes before the
  // samples.
  const std::vector<Case> cases{
      {"text.mp3", "This is a list of songs, not a song.\n" + std::string(4000, 'x')},
      {"list.mp3", "#EXTM3U\n#EXTINF:3,Numbered\n" + target + "\n"},
      {"live.mp3", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:3\n#EXTINF:3.0,\n" + target +
                       "\n#EXT-X-ENDLIST\n"},
      {"list.pls.mp3", "[playlist]\nFile1=" + target + "\nNumberOfEntries=1\nVersion=2\n"},
      {"empty.wav", ""},
      {"cut.wav", read_file(file("numbered.wav")).value().substr(0, 30)},
  };
  for (const auto& [name, content] : cases) {
    ASSERT_TRUE(write_file(file(name), content));
    const Decoded decoded = decode(file(name));
    ASSERT_FALSE(decoded.result) << name;
    EXPECT_THAT(decoded.result.error(), Not(IsEmpty())) << name;
    EXPECT_EQ(decoded.frames(), 0U) << name;
  }
  const Decoded missing = decode(*folder_ / "missing.mp3");
  ASSERT_FALSE(missing.result);
  EXPECT_THAT(missing.result.error(), HasSubstr("No such file"));
  // A folder can exist and still be no file to decode.
  EXPECT_FALSE(decode(folder_->path()).result);
}

TEST_F(Decoding, RecognisesAFileByWhatItHoldsWhateverItsName) {
  const std::string content = read_file(file("numbered.flac")).value();
  // In turn: no extension, bytes that are not valid UTF-8, the extension of another format, and
  // one in capitals.
  for (const std::string name : {"no extension", "odd.\xff\xfe", "wrong.wav", "shouting.FLAC"}) {
    ASSERT_TRUE(write_file(*folder_ / name, content));
    const Decoded decoded = decode(*folder_ / name);
    ASSERT_TRUE(decoded.result) << name << ": " << decoded.result.error();
    EXPECT_EQ(decoded.frames(), 3 * kRate) << name;
  }
}

TEST_F(Decoding, ReadsTheTagsAndLengthOfEachContainer) {
  for (const char* name : {"tagged.mp3", "tagged.flac", "tagged.m4a", "tagged.wav", "tagged.ogg"}) {
    // The umlauts check that the text comes back as UTF-8 from each container, whatever way it
    // stores its tags.
    ffmpeg({"-i", file("music.ogg").string(), "-metadata", "title=Ärger im Äther", "-metadata",
            "artist=Die Zwei", file(name).string()});
    auto reader = media_open_probe(file(name));
    ASSERT_TRUE(reader) << name << ": " << reader.error();
    std::map<TagKey, std::string> tags;
    // emplace keeps the first value of a key, so a tag that is reported twice counts with its
    // first value.
    for (const MediaTag& tag : reader->tags()) tags.emplace(tag.key, tag.value);
    EXPECT_EQ(tags[TagKey::title], "Ärger im Äther") << name;
    EXPECT_EQ(tags[TagKey::artist], "Die Zwei") << name;
    EXPECT_NEAR(reader->duration_seconds(), 4, 0.05) << name;
  }
}

TEST_F(Decoding, StartsAgainFromTheBeginningWhenASeekFindsNothing) {
  const fs::path path = file("shrinking.wav");
  write_wav(path, {}, numbered_frames(3 * kRate));
  auto decoder = TrackDecoder::open(path);
  ASSERT_TRUE(decoder);
  // The file loses its end after it was opened, so the seek finds nothing where it lands.
  fs::resize_file(path, 44 + 4 * kRate);
  // 44 bytes of head and 4 * 48000 bytes of data are left, one second of the three, so 2.5 s lies
  // beyond the end. The call still succeeds, because it falls back to the first packet, and
  // sought() tells the two outcomes apart.
  ASSERT_TRUE(decoder->go_back_before(2.5));
  EXPECT_FALSE(decoder->sought());
  ASSERT_TRUE(decoder->has_frame());
  EXPECT_EQ(decoder->position(), 0);
  // The frame is still in the file's own format, interleaved 16-bit samples, so index 2 is the
  // left side of the second frame. Frame 0 is all zeros and would prove little.
  const auto* const first = reinterpret_cast<const std::int16_t*>(decoder->frame().data[0]);
  EXPECT_EQ(first[2], 1);  // the left side of frame 1

  // Where the seek works, it is used.
  write_wav(path, {}, numbered_frames(3 * kRate));
  decoder = TrackDecoder::open(path);
  ASSERT_TRUE(decoder && decoder->go_back_before(2.5));
  EXPECT_TRUE(decoder->sought());
  // The seek may land early but not late: frames before the start can be decoded and dropped,
  // while frames after it would be missing.
  EXPECT_GT(decoder->position(), 1.5);
  EXPECT_LE(decoder->position(), 2.5);
}

TEST_F(Decoding, SaysWhenAFileHasNoAudioTrack) {
  const fs::path path = file("picture.mkv");
  // A file with one video track opens like any other, so the error must come from the search for
  // an audio track.
  ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=16x16:d=0.2", "-c:v", "ffv1", path.string()});
  const Decoded decoded = decode(path);
  ASSERT_FALSE(decoded.result);
  EXPECT_EQ(decoded.result.error(), "no audio track");
}

/// IMA ADPCM, mono, blocks of 36 bytes of 65 samples. A block begins with its first sample, then
/// the index of its step size; with that index at 0 and no change coded, all 65 samples keep the
/// first one. Block k holds 16 k, unless it is damaged: no step size has an index beyond 88.
void write_adpcm(const fs::path& path, std::uint32_t rate, std::size_t blocks,
                 const std::function<bool(std::size_t block)>& damaged) {
  std::string data;
  for (std::size_t block = 0; block < blocks; ++block) {
    // 16 k has to fit a signed 16-bit sample, so a file may have at most 2048 blocks; the last one
    // would hold 16 * 2047 = 32752.
    put_le(data, 16 * block, 2);
    // A single char is added in both cases, also when it is zero. The damaged index is 0xC8 = 200.
    data += damaged(block) ? '\xC8' : '\0';
    // One unused byte, then 32 bytes of two 4-bit codes each. With the first sample that makes 65
    // samples in 2 + 1 + 33 = 36 bytes.
    data += std::string(33, '\0');
  }
  std::string extension;
  put_le(extension, 65, 2);  // samples in a block
  write_wav(path,
            {.tag = 0x11,
             .channels = 1,
             .rate = rate,
             .bits = 4,
             .block_align = 36,
             .extension = extension},
            data);
}

TEST_F(Decoding, FailsAFileWhosePacketsAllFail) {
  write_adpcm(file("good.wav"), 8000, 2000, [](std::size_t) { return false; });
  const Decoded good = decode(file("good.wav"));
  ASSERT_TRUE(good.result) << good.result.error();
  // 2000 blocks of 65 samples, and 6 studio frames for each sample at 8 kHz: 780000 frames.
  EXPECT_NEAR(static_cast<double>(good.frames()), 2000 * 65 * 6, 2);

  // A few bad packets are skipped, but a file without a single good one must end as an error, not
  // as an empty success.
  write_adpcm(file("damaged.wav"), 8000, 2000, [](std::size_t) { return true; });
  const Decoded damaged = decode(file("damaged.wav"));
  ASSERT_FALSE(damaged.result);
  EXPECT_EQ(damaged.frames(), 0U);
}

TEST_F(Decoding, CountsTheAudioOfSkippedPacketsBeforeTheStart) {
  // A packet holds 113 blocks; one damaged block costs the second packet, 7345 samples.
  const fs::path path = file("gap.wav");
  write_adpcm(path, 48000, 2000, [](std::size_t block) { return block == 150; });
  // Early enough to be reached by decoding, not by seeking.
  const Decoded decoded = decode(path, 0.9);
  ASSERT_TRUE(decoded.result) << decoded.result.error();
  // 0.9 s is frame 43200 of 130000. If the 7345 lost samples were not counted, the decode would
  // begin 7345 samples later, at 50545, which is in block 777 and holds another value.
  ASSERT_EQ(decoded.frames(), 2000 * 65 - 43200);
  // Frame 43200 is in block 664.
  EXPECT_EQ(decoded.left(0), 16 * 664 / 32768.0F);
  EXPECT_EQ(decoded.left(decoded.frames() - 1), 16 * 1999 / 32768.0F);
}

TEST_F(Decoding, PlaysWhatIsLeftOfACutOrDamagedFile) {
  const std::string whole = read_file(file("music.mp3")).value();
  std::string damaged = whole;
  // At 192 kbit/s, which is 24000 bytes a second, these 3000 bytes are an eighth of a second in
  // the middle of the file.
  for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 3000; ++i) damaged[i] = '\x5A';
  struct Case {
    const char* name;
    std::string content;
    double shortest_seconds;
    double longest_seconds;
  };
  // The bounds are wide because a codec loses more than the bytes that are gone: the packets
  // around the damage may fail as well.
  const std::vector<Case> cases{
      {"half.mp3", whole.substr(0, whole.size() / 2), 1.9, 2.1},
      // What follows the damage plays too.
      {"damaged.mp3", damaged, 3.4, 4.0},
  };
  for (const auto& [name, content, shortest, longest] : cases) {
    ASSERT_TRUE(write_file(file(name), content));
    const Decoded decoded = decode(file(name));
    ASSERT_TRUE(decoded.result) << name << ": " << decoded.result.error();
    EXPECT_GE(decoded.frames(), shortest * kRate) << name;
    EXPECT_LE(decoded.frames(), longest * kRate) << name;
    for (const float x : decoded.samples) ASSERT_TRUE(std::isfinite(x) && std::abs(x) <= 1.5F);
  }
}

// ---- Decks ----

/// Takes everything the deck's decoder writes, until it is done and the ring is empty.
std::vector<float> drain(RingConsumer& ring, const DeckStatus& status) {
  std::vector<float> samples;
  while (true) {
    // done is read before the ring is emptied, not after. Read afterwards, it could turn true just
    // after the decoder wrote its last frames, and those would be lost. Only a pass that found
    // done set beforehand and then took nothing proves the end.
    const bool done = status.done.load(std::memory_order_acquire);
    bool took = false;
    while (const auto frame = ring.pop_frame()) {
      samples.insert(samples.end(), {frame->left, frame->right});
      took = true;
    }
    if (done && !took) return samples;
    if (!took) std::this_thread::yield();
  }
}

TEST_F(Decoding, DeckGetsTheFileFromItsStartFrame) {
  const auto status = std::make_shared<DeckStatus>();
  RingConsumer ring = deck_load(file("numbered.flac"), 1.2345, status);
  // Checked before the drain, so it must be set by the time deck_load returns. 1.2345 * 48000 =
  // 59256.
  EXPECT_EQ(status->start_frame, 59256U);
  const std::vector<float> samples = drain(ring, *status);
  EXPECT_TRUE(status->primed);
  EXPECT_FALSE(status->error);
  // 144000 - 59256 = 84744 frames of two samples each.
  ASSERT_EQ(samples.size(), 2 * (3 * kRate - 59256));
  for (std::size_t i = 0; i < samples.size(); i += 2) {
    ASSERT_EQ(number_of(samples[i], samples[i + 1]), std::int64_t(59256 + i / 2));
  }
}

TEST_F(Decoding, EnginePlaysTheDeckToTheEndOfTheFileAndFinishesIt) {
  OfflineStudio studio;
  const auto status = std::make_shared<DeckStatus>();
  // The decoder thread and the engine report through the same status: one says when the file is
  // read, the other how far it has played.
  studio.send(LoadDeck{0, deck_load(file("numbered.flac"), 1.5, status), status});
  // All of it fits the ring; once it is there, the engine alone decides what happens.
  while (!status->done) std::this_thread::yield();
  studio.send(Play{0});
  // The 72000 frames that are left of the file, and a tenth of a second more in which the engine
  // can notice the end.
  studio.render(kRate * 3 / 2 + 4800);
  EXPECT_EQ(status->state, DeckState::finished);
  // The silence rendered after the end does not count as played.
  EXPECT_EQ(status->frames_played, kRate * 3 / 2);
  // 1.5 s where the deck started plus 1.5 s played.
  EXPECT_DOUBLE_EQ(status->position(), 3.0);
  bool finished = false;
  for (const EngineEvent& event : studio.events()) {
    if (const auto* deck = std::get_if<DeckFinished>(&event)) finished = deck->deck == 0;
  }
  EXPECT_TRUE(finished);
}

TEST_F(Decoding, DeckReportsEveryFailureAsErrorPrimedAndDone) {
  write_adpcm(file("damaged.wav"), 8000, 2000, [](std::size_t) { return true; });
  ASSERT_TRUE(write_file(file("words.mp3"), "not audio at all\n"));
  // Three ways to fail: packets that do not decode, a file that is no audio, and no file at all.
  for (const char* name : {"damaged.wav", "words.mp3", "missing.flac"}) {
    const auto status = std::make_shared<DeckStatus>();
    RingConsumer ring = deck_load(file(name), 0, status);
    // drain returns only once done is set, so a failure that forgot to set it would hang here
    // instead of passing.
    EXPECT_THAT(drain(ring, *status), IsEmpty()) << name;
    EXPECT_TRUE(status->error) << name;
    EXPECT_TRUE(status->primed) << name;
  }

  const auto status = std::make_shared<DeckStatus>();
  // Hands back an empty jthread, as when no thread can be started. Nothing will run to report the
  // failure, so deck_load has to set all three flags itself.
  const ThreadStarter no_threads = [](std::string, std::function<void(std::stop_token)>) {
    return std::jthread();
  };
  RingConsumer ring = deck_load(file("numbered.wav"), 0, status, no_threads);
  EXPECT_TRUE(status->error);
  EXPECT_TRUE(status->primed);
  EXPECT_TRUE(status->done);
  EXPECT_FALSE(ring.pop_frame());
}

TEST_F(Decoding, DeckDecoderEndsWhenTheRingIsLetGo) {
  // Ten seconds do not fit the ring of four, so the decoder waits for room.
  const fs::path path = file("long.wav");
  write_wav(path, {}, numbered_frames(10 * kRate));
  const auto status = std::make_shared<DeckStatus>();
  // Kept in an optional so that the test can let the ring go while the decoder is still running.
  std::optional<RingConsumer> ring = deck_load(path, 0, status);
  while (!status->primed) std::this_thread::yield();
  // The decoder has filled the ring and has about six seconds left to write, so it cannot be done
  // yet.
  EXPECT_FALSE(status->done);
  // Destroying the reading end must release the waiting decoder, or its thread would wait for room
  // forever. The deck was let go on purpose, so this end does not count as an error.
  ring.reset();
  while (!status->done) std::this_thread::yield();
  EXPECT_FALSE(status->error);
}

}  // namespace
}  // namespace solvane
