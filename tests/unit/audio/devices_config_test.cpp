/*
 * Covers the decisions made around opening devices: which stream configuration to pick, what to
 * report about a device, how saved settings become a routing, and how results turn into JSON.
 * These work on hand-built values, with no hardware. The last tests send requests to a command
 * queue that is closed or whose receiver drops them, and expect an answer rather than a hang.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "audio/devices/device_commands.h"
#include "audio/devices/streams.h"
#include "base/json.h"

namespace solvane {
namespace {

using enum SampleFormat;

// The highest rate comes before the lowest here, the reverse of ConfigRange. The defaults span
// 48000, so a case that must lack it passes both, as in range(2, f32, 44100, 44100).
ConfigRange range(std::uint16_t channels, SampleFormat format, std::uint32_t max_rate = 96000,
                  std::uint32_t min_rate = 8000) {
  return {channels, min_rate, max_rate, format};
}

// One row of the table: the ranges a device offers, the channel count asked for, and the
// configuration that must come out as channels, rate and format.
struct ConfigCase {
  std::string_view what;
  Direction direction;
  std::uint16_t wanted;
  std::vector<ConfigRange> ranges;
  StreamConfig chosen;
};

TEST(ChooseStreamConfig, ScoresRatesChannelsAndFormats) {
  // Rows mostly set one criterion against another, so a change to the scoring weights can flip
  // them. In the tie row 44100 and 32000 score alike, since neither is 48000, and list order
  // decides; in the row before it, two surplus channels cost less than u16 does against f32.
  const std::vector<ConfigCase> cases{
      {"two wanted: the stereo range",
       Direction::output,
       2,
       {range(8, f32), range(2, f32)},
       {2, 48000, f32}},
      {"four wanted: the range that carries them",
       Direction::output,
       4,
       {range(2, f32), range(8, f32)},
       {8, 48000, f32}},
      {"48 kHz outweighs the format",
       Direction::output,
       2,
       {range(2, f32, 44100, 44100), range(2, i16)},
       {2, 48000, i16}},
      {"one channel a point against the format",
       Direction::output,
       2,
       {range(2, u16), range(4, f32)},
       {4, 48000, f32}},
      {"a tie goes to the first listed",
       Direction::output,
       2,
       {range(2, f32, 44100, 44100), range(2, f32, 32000, 32000)},
       {2, 44100, f32}},
      {"without 48 kHz the highest rate",
       Direction::output,
       2,
       {range(2, f32, 44100, 44100)},
       {2, 44100, f32}},
      {"inputs take the most channels",
       Direction::input,
       2,
       {range(1, f32), range(2, f32)},
       {2, 48000, f32}},
      {"a mono input stays mono", Direction::input, 2, {range(1, i16)}, {1, 48000, i16}},
      {"formats that no stream carries are passed over",
       Direction::output,
       2,
       {range(8, f64), range(2, i32)},
       {2, 48000, i32}},
  };
  for (const ConfigCase& c : cases) {
    const HostDevice device{"key", "Card", c.direction, c.ranges, std::nullopt};
    // An empty result compares unequal to the expected configuration, so it fails its row without
    // being dereferenced.
    EXPECT_EQ(choose_stream_config(device, c.wanted), c.chosen) << c.what;
  }
}

TEST(ChooseStreamConfig, FallsBackOnTheDefaultConfiguration) {
  HostDevice device{"key", "Card", Direction::output, {range(2, u8)}, StreamConfig{6, 44100, u8}};
  // No range is usable in u8, yet the default is returned as it stands, with its own format and
  // six channels although two were wanted.
  EXPECT_EQ(choose_stream_config(device, 2), (StreamConfig{6, 44100, u8}));
  device.default_config.reset();
  EXPECT_FALSE(choose_stream_config(device, 2));
}

TEST(DeviceInfo, FillsWhatTheDeviceDoesNotSay) {
  HostDevice device{"key", "Card", Direction::output, {}, std::nullopt};
  const auto bare = device_info(device, "Card");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->channels, 2);
  EXPECT_EQ(bare->rate, 48000);
  EXPECT_TRUE(bare->is_default);

  // Channels come from the widest range, 6, even though the default configuration has 2; the rate
  // comes from the default, 44100.
  device.ranges = {range(2, f32), range(6, i16)};
  device.default_config = StreamConfig{2, 44100, f32};
  const auto full = device_info(device, "Other");
  EXPECT_EQ(full->channels, 6);
  EXPECT_EQ(full->rate, 44100);
  EXPECT_FALSE(full->is_default);

  device.name.reset();
  EXPECT_FALSE(device_info(device, ""));
}

TEST(AudioRoutingFromSettings, ReadsPairsOnlyFromSmallWholeNumbers) {
  // Whole numbers above the limit are held at 7, as 12 shows. Negative numbers, fractions,
  // strings, booleans and null give pair 0.
  const std::vector<std::pair<Json, std::size_t>> pairs{{2, 2},   {12, 7},   {-1, 0},     {1.5, 0},
                                                        {"2", 0}, {true, 0}, {nullptr, 0}};
  for (const auto& [value, pair] : pairs) {
    const Json devices = {{"main", "Desk"}, {"mainPair", value}, {"cuePair", value}};
    const AudioRouting routing = audio_routing_from_settings(devices, false);
    EXPECT_EQ(routing.main, (OutputRoute{"Desk", pair})) << value;
    EXPECT_EQ(routing.aux[kCueAux].pair, pair) << value;
  }
}

TEST(AudioRoutingFromSettings, NoAudioOpensNothingAndAnythingElseIsTheDefault) {
  // The cue entry is a number where a name belongs, so it must not be taken as a device.
  const Json devices = {{"main", "Desk"}, {"speakers", "Phones"}, {"speakersPair", 3}, {"cue", 4}};
  const AudioRouting quiet = audio_routing_from_settings(devices, true);
  EXPECT_EQ(quiet.main.name, "none");
  // Running without audio discards the name "Phones" but still reads its pair.
  EXPECT_EQ(quiet.aux[0], (OutputRoute{"", 3}));
  const AudioRouting loud = audio_routing_from_settings(devices, false);
  EXPECT_EQ(loud.aux[0], (OutputRoute{"Phones", 3}));
  EXPECT_EQ(loud.aux[kCueAux].name, "");
  for (const Json& odd : {Json(nullptr), Json::array({1, 2})}) {
    const AudioRouting routing = audio_routing_from_settings(odd, false);
    EXPECT_EQ(routing.main, OutputRoute{});
    EXPECT_THAT(routing.aux, testing::Each(OutputRoute{}));
  }
}

TEST(RoutingResultToJson, MarksEveryFailure) {
  // The auxiliary outcomes are positional: speakers, cue, then mix-minus. A failure keeps its
  // reason behind the "ERROR: " prefix, which tells it from a device name or "off".
  const RoutingResult result{"Desk · 48000 Hz · 2 ch", {"off", fail("timeout"), "Phones"}};
  EXPECT_EQ(routing_result_to_json(result), Json({{"main", "Desk · 48000 Hz · 2 ch"},
                                                  {"speakers", "off"},
                                                  {"cue", "ERROR: timeout"},
                                                  {"mixMinus", "Phones"}}));
}

TEST(DeviceRequests, AnswerAtOnceWhenTheManagerIsGone) {
  DeviceCommands closed;
  // Closed before any request is sent, so no receiver can ever answer.
  closed.close();
  const RoutingResult routing = audio_routing_apply(closed, {});
  EXPECT_EQ(routing.main.error(), "timeout");
  // The failure has to reach each auxiliary output as well as the main one.
  for (const auto& outcome : routing.aux) EXPECT_EQ(outcome.error(), "timeout");
  const DeviceList list = audio_devices_list(closed);
  EXPECT_TRUE(list.inputs.empty());
  EXPECT_TRUE(list.outputs.empty());
  EXPECT_EQ(list.host, "");
  EXPECT_EQ(audio_input_open(closed, "Mic", 1).error(), "timeout");
}

TEST(DeviceRequests, ARequestDroppedUnansweredIsATimeout) {
  DeviceCommands commands;
  // A manager that lets go of every request without an answer.
  std::jthread dropper([&] {
    while (auto command = commands.receive()) command.reset();
  });
  // Dropping the request unanswered must wake the caller with the same error as a closed queue.
  EXPECT_EQ(audio_routing_apply(commands, {}).main.error(), "timeout");
  EXPECT_TRUE(audio_devices_list(commands).outputs.empty());
  // Closing ends the receive loop. The thread's destructor joins it, so without this line the test
  // would hang on leaving the scope; the checks above are non-fatal, so this is reached even when
  // they fail.
  commands.close();
}

}  // namespace
}  // namespace solvane
