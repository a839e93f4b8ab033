/*
 * Checks how a remote line's JSON becomes an ffmpeg command, how the raw audio that comes back
 * becomes samples, and what a start does without ffmpeg. The command tests keep passphrases in a
 * vault in a temporary folder, build the command, and compare its input options together with the
 * private files and secrets that travel beside the arguments. The sink tests write 32-bit float
 * bytes into a RemoteSink and read the samples from the consumer end of the same ring buffer. The
 * last test covers how a slot maps to an engine input id.
 */
#include "remote/remote_lines.h"

#include <gmock/gmock.h>

#include <cstring>

#include "audio/engine_commands.h"
#include "base/json.h"
#include "base/text.h"
#include "mixer/input_names.h"
#include "support/test_station.h"
#include "vault/vault.h"

namespace solvane {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::UnorderedElementsAre;

// These two counts must follow the argument list that remote_build_args makes. An option added at
// either end shifts the slice that input_options takes and breaks the comparisons that use it.
constexpr std::size_t kCommonArgs = 12;
constexpr std::size_t kOutputArgs = 8;

/// The input options: what stands between the common options and the output options.
std::string input_options(const ChildCommand& command) {
  // The command must hold at least 20 arguments, 12 in front and 8 behind, or the two iterators
  // cross and the range is invalid.
  const std::vector<std::string> middle(command.args.begin() + kCommonArgs,
                                        command.args.end() - kOutputArgs);
  return join(middle, " ");
}

struct RemoteArgs : testing::Test {
  Result<ChildCommand> build(const Json& line) { return remote_build_args(*vault, line); }

  // The folder is declared before the vault because members are built in this order and destroyed
  // in reverse: the path exists when the vault opens, and the vault goes before its folder.
  TempFolder folder;
  std::unique_ptr<Vault> vault = vault_open(folder.path(), "this-computer");
};

// Milliseconds become microseconds in the SRT address, so 50 turns into 50000. The kind is matched
// in exact case: "Rtmp" is not "rtmp" and falls back to an SRT listener with port 9000 and 800 ms.
// Only the https case gets the reconnect options; the udp one is passed with a bare -i.
TEST_F(RemoteArgs, EachKindListensOrPulls) {
  const struct {
    Json line;
    std::string options;
  } cases[] = {
      {{{"id", "a1b2"}, {"port", 9000}, {"latencyMs", 800}},
       "-i srt://0.0.0.0:9000?mode=listener&latency=800000&rcvlatency=800000"},
      {{{"id", "a1b2"}, {"kind", "SRT"}, {"port", 9100}, {"latencyMs", 50}},
       "-i srt://0.0.0.0:9100?mode=listener&latency=50000&rcvlatency=50000"},
      {{{"id", "a1b2"}, {"kind", "Rtmp"}},
       "-i srt://0.0.0.0:9000?mode=listener&latency=800000&rcvlatency=800000"},
      {{{"id", "a1b2"}, {"kind", "rtmp"}, {"port", 1935}, {"streamKey", "show_7"}},
       "-protocol_whitelist file,rtmp,tcp -f concat -safe 0 -i remote-a1b2.secret"},
      {{{"id", "a1b2"}, {"kind", "url"}, {"url", "https://example.org/live"}},
       "-reconnect 1 -reconnect_streamed 1 -reconnect_delay_max 5 -i https://example.org/live"},
      {{{"id", "a1b2"}, {"kind", "url"}, {"url", "udp://239.1.1.1:5000"}},
       "-i udp://239.1.1.1:5000"},
  };
  for (const auto& [line, options] : cases) {
    const auto command = build(line);
    // An ASSERT is needed here because the next lines dereference the result.
    ASSERT_TRUE(command) << line.dump();
    EXPECT_EQ(input_options(*command), options) << line.dump();
    EXPECT_THAT(std::vector(command->args.end() - kOutputArgs, command->args.end()),
                ElementsAre("-vn", "-f", "f32le", "-ar", "48000", "-ac", "2", "pipe:1"));
  }
}

// The scheme is compared as typed, without trimming or folding case, so a leading space or "HTTP"
// is refused. A number or a null in place of the text gives the same message.
TEST_F(RemoteArgs, RefusesUrlsOfOtherSchemes) {
  for (const Json& url : {Json("HTTP://example.org"), Json(" http://example.org"), Json("ftp://x"),
                          Json(5), Json()}) {
    const auto command = build({{"id", "a1b2"}, {"kind", "url"}, {"url", url}});
    ASSERT_FALSE(command) << url.dump();
    EXPECT_EQ(command.error(), "Enter a stream URL (http, https, srt, rtmp or udp)");
  }
}

TEST_F(RemoteArgs, PassesThePassphraseInAPrivateListAndHidesIt) {
  ASSERT_TRUE(vault_put(*vault, "remote:a1b2", "my pass!wo'rd1"));
  const auto command = build({{"id", "a1b2"}});
  ASSERT_TRUE(command);
  // The arguments name only the private list file, which keeps the passphrase off the command
  // line. The address and the passphrase both stand inside that file.
  EXPECT_EQ(input_options(*command),
            "-protocol_whitelist file,srt -f concat -safe 0 -i remote-a1b2.secret");
  ASSERT_EQ(command->private_files.size(), 1U);
  EXPECT_EQ(command->private_files[0].name, "remote-a1b2.secret");
  // Inside single quotes an apostrophe is written as a closing quote, an escaped apostrophe and an
  // opening quote, so wo'rd1 becomes wo'\''rd1. The pbkeylen parameter appears only when a
  // passphrase is set.
  EXPECT_EQ(command->private_files[0].content,
            "ffconcat version 1.0\n"
            "file 'srt://0.0.0.0:9000?mode=listener&latency=800000&rcvlatency=800000&pbkeylen=16'\n"
            "option passphrase 'my pass!wo'\\''rd1'\noption probesize 65536\n"
            "option analyzeduration 500000\noption fflags nobuffer\n");
  // Both spellings are kept for masking, since output may show the passphrase plain or
  // percent-encoded: the space becomes %20, the exclamation mark %21 and the apostrophe %27.
  EXPECT_THAT(command->secrets, UnorderedElementsAre("my pass!wo'rd1", "my%20pass%21wo%27rd1"));
  EXPECT_THAT(join(command->args, " "), Not(HasSubstr("pass!")));
  // The list file is read line by line, so a line break in the passphrase would split its option
  // line; the build fails instead.
  ASSERT_TRUE(vault_put(*vault, "remote:a1b2", "two\nlines"));
  EXPECT_FALSE(build({{"id", "a1b2"}}));
}

TEST_F(RemoteArgs, HasNoSecretsWithoutAPassphrase) {
  const auto command = build({{"id", "a1b2"}});
  ASSERT_TRUE(command);
  EXPECT_THAT(command->secrets, IsEmpty());
  EXPECT_THAT(join(command->args, " "), Not(HasSubstr("pbkeylen")));
}

// The second vault opens the same folder under another computer name, so it finds the entry but
// cannot read it. That must be an error, because going on would start a listener with no
// passphrase.
TEST_F(RemoteArgs, RefusesAPassphraseThatNoLongerOpens) {
  ASSERT_TRUE(vault_put(*vault, "remote:a1b2", "secret-phrase"));
  const auto other = vault_open(folder.path(), "another-computer");
  const auto command = remote_build_args(*other, {{"id", "a1b2"}});
  ASSERT_FALSE(command);
  EXPECT_EQ(command.error(), "The passphrase cannot be read \u2014 enter it again");
}

TEST_F(RemoteArgs, HidesTheStreamKeyWhereFfmpegShowsIt) {
  const auto command = build({{"id", "a1b2"}, {"kind", "rtmp"}});
  ASSERT_TRUE(command);
  ASSERT_EQ(command->private_files.size(), 1U);
  EXPECT_EQ(command->private_files[0].content,
            "ffconcat version 1.0\nfile 'rtmp://0.0.0.0:1935/live/in'\noption listen '1'\n"
            "option probesize 65536\noption analyzeduration 500000\noption fflags nobuffer\n");
  EXPECT_FALSE(build({{"id", "a1b2"}, {"kind", "rtmp"}, {"streamKey", "a\nb"}}));
  // The default key is the two letters "in", which also occur inside "expecting". The masked part
  // therefore includes the text in front of the key: "expecting in" and "live/in" each turn into
  // four bullets, and other words stay whole.
  const std::string line = "[rtmp @ 0x1] Unexpected stream other, expecting in";
  EXPECT_EQ(mask_secrets(line, command->secrets),
            "[rtmp @ 0x1] Unexpected stream other, \u2022\u2022\u2022\u2022");
  EXPECT_EQ(mask_secrets("Input #0, flv, from 'rtmp://0.0.0.0:1935/live/in':", command->secrets),
            "Input #0, flv, from 'rtmp://0.0.0.0:1935/\u2022\u2022\u2022\u2022':");
  EXPECT_TRUE(remote_wrong_key_line(line));
  // The same message without the "expecting" part does not count as a wrong key.
  EXPECT_FALSE(remote_wrong_key_line("[rtmp @ 0x1] Unexpected stream other"));
}

// Copies the floats in the machine's own byte order, which is how the sink test data must look to
// be read back as the same values.
std::string frames_bytes(std::initializer_list<float> samples) {
  std::string bytes(samples.size() * sizeof(float), '\0');
  std::memcpy(bytes.data(), std::data(samples), bytes.size());
  return bytes;
}

// The loop ends when pop gives no value, not when it gives zero, so silent samples are collected
// too.
std::vector<float> drain(RingConsumer& consumer) {
  std::vector<float> samples;
  while (const auto sample = consumer.pop()) samples.push_back(*sample);
  return samples;
}

// A frame is two floats, 8 bytes. After 3 bytes nothing may come out; after 3 + 3 + 2 the first
// frame is complete, and the remaining 8 bytes make the second.
TEST(RemoteSinkTest, PushesWholeFramesAcrossChunks) {
  auto [producer, consumer] = ring_buffer_new(64);
  RemoteSink sink(std::move(producer));
  const std::string bytes = frames_bytes({0.5F, -0.5F, 0.25F, -0.25F});
  // Split inside the first sample, inside the second, and at the frame's end.
  sink.take(bytes.substr(0, 3));
  EXPECT_THAT(drain(consumer), IsEmpty());
  sink.take(bytes.substr(3, 3));
  sink.take(bytes.substr(6, 2));
  EXPECT_THAT(drain(consumer), ElementsAre(0.5F, -0.5F));
  sink.take(bytes.substr(8));
  EXPECT_THAT(drain(consumer), ElementsAre(0.25F, -0.25F));
}

// Five slots hold two stereo frames and one spare sample. The third frame needs two slots, so it
// is dropped whole; storing half of it would swap left and right for everything after.
TEST(RemoteSinkTest, DropsWholeFramesWhenFull) {
  auto [producer, consumer] = ring_buffer_new(5);
  RemoteSink sink(std::move(producer));
  sink.take(frames_bytes({1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(sink.dropped_frames(), 1U);
  EXPECT_THAT(drain(consumer), ElementsAre(1, 2, 3, 4));
  sink.take(frames_bytes({7, 8}));
  EXPECT_THAT(drain(consumer), ElementsAre(7, 8));
}

// Six bytes are left over from a broken frame. If restart kept them, the next 8 bytes would be
// joined to them and read out of step. After refuse, input is discarded until restart is called
// again.
TEST(RemoteSinkTest, ForgetsTheRemainderAndTheRefusalAtEachAttempt) {
  auto [producer, consumer] = ring_buffer_new(64);
  RemoteSink sink(std::move(producer));
  sink.take(frames_bytes({9, 9}).substr(0, 6));
  sink.restart();
  sink.take(frames_bytes({1, 2}));
  EXPECT_THAT(drain(consumer), ElementsAre(1, 2));
  sink.refuse();
  sink.take(frames_bytes({3, 4}));
  EXPECT_THAT(drain(consumer), IsEmpty());
  sink.restart();
  sink.take(frames_bytes({5, 6}));
  EXPECT_THAT(drain(consumer), ElementsAre(5, 6));
}

// A failed start must leave nothing behind: no entry among the running lines and no command
// waiting for the engine.
TEST(RemoteStart, NeedsFfmpeg) {
  TempFolder folder;
  const auto vault = vault_open(folder.path(), "this-computer");
  EngineCommands engine;
  RemoteLines lines{.engine = engine, .vault = *vault, .working_folder = folder.path()};
  const auto started = remote_start(lines, {{"id", "a1b2"}}, 1001, std::nullopt);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "FFmpeg not found");
  EXPECT_THAT(lines.running.lock()->size(), 0U);
  EXPECT_EQ(engine.try_receive(), nullptr);
}

// The id is 1000 plus the slot, so slot 3 gives 1003. A negative, fractional or absent slot counts
// as 0.
TEST(RemoteInput, FollowsTheSlot) {
  EXPECT_EQ(remote_input_engine_id({{"slot", 3}}), 1003U);
  EXPECT_EQ(remote_input_engine_id({{"slot", -2}}), 1000U);
  EXPECT_EQ(remote_input_engine_id({{"slot", 2.5}}), 1000U);
  EXPECT_EQ(remote_input_engine_id(Json::object()), 1000U);
}

}  // namespace
}  // namespace solvane
