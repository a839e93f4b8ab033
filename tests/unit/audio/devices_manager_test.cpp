/*
 * Runs a DeviceManager by hand against a fake sound system and compares its answers, its shown
 * status and the commands it queues for the engine with what the plugged cards allow. The fixture
 * passes each command to the manager's handle on the test's own thread, with a clock that moves
 * when the test moves it, so waits and retries take no real time. Cards, streams and failures live
 * in one FakeSystem that the fake host, the fake streams and the tests share. A test usually
 * applies a routing, changes the fake, lets time pass and looks again.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/devices/device_manager.h"
#include "audio/engine.h"
#include "support/test_station.h"

namespace solvane {
namespace {

using testing::ElementsAre;
using testing::Field;
using testing::HasSubstr;

/// A sound system whose cards a test plugs in and out, and whose streams it can fail.
struct FakeSystem {
  // Counts as open from construction to destruction, but stands in the list of streams only once
  // it has been started. The list holds plain pointers, so the destructor has to take the stream
  // out again.
  struct Stream final : SoundStream {
    explicit Stream(FakeSystem& system, std::string key, StreamCallbacks callbacks)
        : system(system), key(std::move(key)), callbacks(std::move(callbacks)) {
      // The parameter of the same name has been moved from by now, so the count must use the
      // member.
      ++system.open_streams[this->key];
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() override {
      --system.open_streams[key];
      std::erase(system.streams, this);
    }
    Result<> start() override {
      system.streams.push_back(this);
      return {};
    }
    std::optional<std::string> current_device() const override { return on; }
    FakeSystem& system;
    std::string key;
    StreamCallbacks callbacks;
    // Starts as the card the stream was opened on. The initialiser reads the member key, so this
    // field has to stay declared after it. A value that differs from key means that the system has
    // moved the stream.
    std::optional<std::string> on = key;
  };

  struct Host final : SoundHost {
    explicit Host(FakeSystem& system) : system(system) {}
    std::string name() const override { return "fake"; }
    Result<std::vector<HostDevice>> devices(Direction direction) override {
      // The qualified name is needed: inside this nested class a plain fail would find the member
      // function of FakeSystem.
      if (!system.listable) return solvane::fail("connection lost");
      std::vector<HostDevice> found;
      for (const HostDevice& device : system.devices) {
        if (device.direction == direction) found.push_back(device);
      }
      return found;
    }
    std::optional<HostDevice> default_device(Direction direction) override {
      auto all = *devices(direction);
      if (all.empty()) return std::nullopt;
      // The card plugged first in this direction is the default. Unplugging a card and plugging it
      // in again puts it last, so Desk then loses that place to Phones.
      return all.front();
    }
    Result<std::unique_ptr<SoundStream>> open(const HostDevice& device, StreamConfig config,
                                              StreamCallbacks callbacks) override {
      // This record never shrinks, so a test can compare its size before and after a step to tell
      // whether a stream was opened in between, even if it has been closed since.
      system.opened.push_back(config);
      return std::make_unique<Stream>(system, device.key, std::move(callbacks));
    }
    // The callback is dropped, so no test is told of a change by the host. The manager has to find
    // it out when a test passes time or sends CheckDevices.
    void watch_devices(std::function<void()> /*changed*/) override {}
    FakeSystem& system;
  };

  void plug(const std::string& name, std::uint16_t channels,
            Direction direction = Direction::output) {
    devices.push_back({name + "-key",
                       name,
                       direction,
                       {{channels, 8000, 192000, SampleFormat::f32}},
                       StreamConfig{channels, 48000, SampleFormat::f32}});
  }
  // Takes the card out of the list and leaves its open streams alone: they get no error and still
  // name the card as their current device.
  void unplug(const std::string& name) {
    std::erase_if(devices, [&](const HostDevice& device) { return device.name == name; });
  }
  int open_on(const std::string& name) { return open_streams[name + "-key"]; }
  /// As PulseAudio does when a card goes, without telling the stream.
  void move(const std::string& from, const std::string& to) {
    // Matches the card a stream was opened on, not the one it plays on now. Two calls can
    // therefore swap two cards' streams, because the second call does not catch the stream that
    // the first one moved.
    for (Stream* stream : streams) {
      if (stream->key == from + "-key") stream->on = to + "-key";
    }
  }
  void fail(const std::string& name) {
    // Walks a copy, because an error callback that closes a stream would erase it from the list
    // during the loop.
    for (Stream* stream : std::vector(streams)) {
      if (stream->key == name + "-key") stream->callbacks.error("gone");
    }
  }

  std::vector<HostDevice> devices;
  // Counted by device key, such as Desk-key, and not by name. An entry stays at 0 after its last
  // stream has closed.
  std::map<std::string, int> open_streams;
  std::vector<Stream*> streams;
  std::vector<StreamConfig> opened;
  bool available = true;
  // When false, listing fails altogether, which is a different case from a list that comes back
  // empty.
  bool listable = true;
  int hosts_made = 0;
};

struct DeviceManagerTest : testing::Test {
  DeviceManagerTest() {
    system.plug("Desk", 4);
    system.plug("Phones", 2);
  }

  RoutingResult apply(AudioRouting routing) {
    ApplyRouting command{{}, std::move(routing)};
    // The future has to be taken before the command is moved away. The manager answers during
    // handle, on this same thread, so get has nothing to wait for.
    auto reply = command.reply.get_future();
    manager.handle(std::move(command), now);
    return reply.get();
  }
  Result<InputFormat> open_input(std::string name, std::uint32_t id) {
    OpenInput command{{}, std::move(name), id};
    auto reply = command.reply.get_future();
    manager.handle(std::move(command), now);
    return reply.get();
  }
  void pass(Duration elapsed) {
    // However long the step, the manager gets one turn at its end. Passing 5 s is one look at the
    // cards, while passing 2 s and then 3 s is two.
    now += elapsed;
    manager.handle(std::nullopt, now);
  }
  /// The engine commands sent so far of one kind.
  template <class Command>
  std::vector<Command> sent() {
    std::vector<Command> found;
    // Empties the whole queue and throws away commands of other kinds. Tests call this without
    // using the result to forget earlier commands, and a second call for another kind finds just
    // what was queued since.
    while (auto queued = engine_commands.try_receive()) {
      if (auto* command = std::get_if<Command>(&queued->command))
        found.push_back(std::move(*command));
    }
    return found;
  }
  DeviceStatus status() { return device_status.copy(); }

  // Declared before the manager and so destroyed after it, because a stream that closes late still
  // writes to the counts and the list in here.
  FakeSystem system;
  EngineCommands engine_commands;
  EngineEvents events;
  Guarded<Engine> engine{engine_commands, events};
  DeviceCommands commands;
  Guarded<DeviceStatus> device_status;
  std::atomic<bool> sound_card_clock = false;
  int changes = 0;
  Instant now = monotonic_now();
  DeviceManager manager{
      [this]() -> Result<std::unique_ptr<SoundHost>> {
        // Read each time the manager asks for a host, so a test can take the sound system away and
        // bring it back.
        if (!system.available) return fail("no sound system");
        ++system.hosts_made;
        return std::make_unique<FakeSystem::Host>(system);
      },
      {commands, engine, engine_commands, device_status, sound_card_clock, [this] { ++changes; }}};
};

TEST_F(DeviceManagerTest, OpensTheMainCardWithEnoughChannelsForItsPairs) {
  // Pairs count from 0, so pair 1 is outputs 3-4. An empty entry means off. The first auxiliary
  // output feeds the speakers and the second the headphones.
  const RoutingResult result = apply({{"Desk", 0}, {{{"Desk", 1}, {"Phones", 0}, {}}}});
  EXPECT_EQ(result.main, "Desk · 48000 Hz · 4 ch");
  EXPECT_EQ(result.aux[0], "Desk · outputs 3-4");
  EXPECT_EQ(result.aux[1], "Phones");
  EXPECT_EQ(result.aux[2], "off");
  EXPECT_TRUE(sound_card_clock);
  const DeviceStatus shown = status();
  EXPECT_TRUE(shown.main_ok);
  EXPECT_EQ(shown.main_channels, 4);
  EXPECT_TRUE(shown.cue_ok);
  const auto routings = sent<SetMainRouting>();
  ASSERT_EQ(routings.size(), 1);
  EXPECT_EQ(routings[0].main_pair, 0);
  EXPECT_EQ(routings[0].speakers_pair, 1);
  // The headphones play on Phones, a card of their own, so the main stream carries no pair for
  // them although cue_ok is true.
  EXPECT_EQ(routings[0].cue_pair, std::nullopt);
}

TEST_F(DeviceManagerTest, TellsWhyAPairOnTheMainCardCannotPlay) {
  // Desk has 4 channels, which makes pairs 0 and 1. Pair 1 is taken by the main output and pair 2
  // would need outputs 5-6, so each of the three entries fails for a reason of its own.
  const RoutingResult result = apply({{"Desk", 1}, {{{"Desk", 1}, {"Desk", 2}, {"Nowhere", 0}}}});
  EXPECT_EQ(result.aux[0].error(), "outputs 3-4 are already the main output — pick another pair");
  EXPECT_EQ(result.aux[1].error(), "this card has no outputs 5-6");
  EXPECT_EQ(result.aux[2].error(), "Output device not found");
}

TEST_F(DeviceManagerTest, KeepsWhatAnUnchangedRoutingAlreadyPlays) {
  const AudioRouting routing{{"Desk", 0}, {{{"Phones", 0}, {}, {}}}};
  apply(routing);
  const std::size_t opened = system.opened.size();
  const RoutingResult again = apply(routing);
  EXPECT_EQ(system.opened.size(), opened);
  EXPECT_EQ(again.main, "Desk · 48000 Hz · 4 ch");
  EXPECT_EQ(again.aux[0], "Phones");
}

TEST_F(DeviceManagerTest, ARoutingHoldsAlsoWhenNobodyWaitsForItsAnswerAnyMore) {
  ApplyRouting command{{}, {{"Desk", 0}, {{{"Phones", 0}, {}, {}}}}};
  {
    // The requester's time ran out.
    const auto abandoned = command.reply.get_future();
  }
  // The answer goes to a promise whose future is gone, and the routing must take hold all the
  // same. The true result tells the caller to go on; Shutdown gives false.
  EXPECT_TRUE(manager.handle(std::move(command), now));
  EXPECT_TRUE(sound_card_clock);
  EXPECT_EQ(system.open_on("Phones"), 1);
}

TEST_F(DeviceManagerTest, ReopensAnOutputWhoseStreamFailed) {
  const AudioRouting routing{{"Desk", 0}, {{{"Phones", 0}, {}, {}}}};
  apply(routing);
  system.fail("Phones");
  // The error by itself closes nothing: the failed stream stays open until the manager's next
  // turn. The routing applied then opens one new stream and leaves Desk as it is, which is why the
  // count of opened streams rises by exactly one.
  ASSERT_EQ(system.open_on("Phones"), 1);
  const std::size_t opened = system.opened.size();
  EXPECT_EQ(apply(routing).aux[0], "Phones");
  EXPECT_EQ(system.opened.size(), opened + 1);
  EXPECT_EQ(system.open_on("Phones"), 1);
}

TEST_F(DeviceManagerTest, ACardMissingAtTheStartGetsItsRoutingWhenItComes) {
  system.unplug("Desk");
  const RoutingResult result = apply({{"Desk", 1}, {{{}, {"Desk", 0}, {}}}});
  EXPECT_EQ(result.main.error(), "Output device not found");
  EXPECT_FALSE(sound_card_clock);
  EXPECT_EQ(status().main, "internal clock");
  EXPECT_EQ(status().last_error, "Output device not found");
  // Forgets the routing sent for the failed attempt, so that what is read below comes from the
  // retry.
  sent<SetMainRouting>();

  system.plug("Desk", 4);
  // After 4 s the card is back but not yet tried, and after 6 s it is playing. The retry has to
  // keep both main pair 1 and the headphones on pair 0 from the first request.
  pass(4s);
  EXPECT_FALSE(sound_card_clock) << "retried before its time";
  pass(2s);
  EXPECT_TRUE(sound_card_clock);
  EXPECT_EQ(status().main, "Desk · 48000 Hz · 4 ch");
  const auto routings = sent<SetMainRouting>();
  ASSERT_FALSE(routings.empty());
  EXPECT_EQ(routings.back().main_pair, 1);
  EXPECT_EQ(routings.back().cue_pair, 0);
  EXPECT_EQ(status().aux[1], "Desk · outputs 1-2");
  EXPECT_GT(changes, 0);
}

TEST_F(DeviceManagerTest, ALostCardFallsBackToTheInternalClockAndReturns) {
  apply({{"Desk", 0}, {}});
  ASSERT_TRUE(sound_card_clock);
  // The system moved the stream elsewhere without an error: only the list shows it.
  system.unplug("Desk");
  pass(2s);
  EXPECT_FALSE(sound_card_clock);
  EXPECT_EQ(system.open_on("Desk"), 0);
  EXPECT_EQ(status().main, "internal clock (device lost)");
  EXPECT_FALSE(status().main_ok);
  const int changes_when_lost = changes;
  EXPECT_GT(changes_when_lost, 0);

  // The first retry comes within 3 s of the loss and fails, because the card is still away. The
  // error changes, but the status goes on saying that the device was lost. The next try comes
  // within another 5 s.
  pass(3s);
  EXPECT_EQ(status().last_error, "Output device not found");
  EXPECT_EQ(status().main, "internal clock (device lost)");
  system.plug("Desk", 4);
  pass(5s);
  EXPECT_TRUE(sound_card_clock);
  EXPECT_TRUE(status().main_ok);
  EXPECT_GT(changes, changes_when_lost);
}

TEST_F(DeviceManagerTest, AStreamMovedToAnotherCardIsLostAndReturns) {
  apply({{"Desk", 0}, {{{"Phones", 0}, {}, {}}}});
  // The card went and came back between two looks at the list: only the stream tells.
  system.move("Desk", "Phones");
  system.move("Phones", "Desk");
  pass(2s);
  EXPECT_FALSE(sound_card_clock);
  EXPECT_EQ(status().main, "internal clock (device lost)");
  EXPECT_EQ(status().aux[0], "");
  // The list of cards never changed here, so the manager has to compare each stream's current
  // device with the one it was opened on. Both streams were moved, so both are closed.
  EXPECT_TRUE(system.streams.empty());
  pass(3s);
  EXPECT_TRUE(sound_card_clock);
  EXPECT_EQ(system.open_on("Desk"), 1);
  EXPECT_EQ(system.open_on("Phones"), 1) << "the last routing applied again";
}

TEST_F(DeviceManagerTest, AFailedMainStreamIsReplacedAfterItsRetry) {
  apply({{"Desk", 0}, {}});
  system.fail("Desk");
  // The failure is noticed in this turn, with no time passed. The replacement still waits for its
  // retry.
  manager.handle(CheckDevices{}, now);
  EXPECT_FALSE(sound_card_clock);
  EXPECT_EQ(status().main, "internal clock (device lost)");
  pass(3s);
  EXPECT_TRUE(sound_card_clock);
  EXPECT_EQ(system.open_on("Desk"), 1);
}

TEST_F(DeviceManagerTest, NoneRunsOnTheInternalClockWithoutRetries) {
  EXPECT_EQ(apply({{"none", 0}, {{{"Desk", 0}, {}, {}}}}).main, "internal clock");
  EXPECT_FALSE(sound_card_clock);
  EXPECT_TRUE(status().main_ok);
  // A card with more than one pair is shown with its outputs, while the two-channel Phones is
  // shown by name alone. Here Desk plays through a stream of its own, as there is no main card.
  EXPECT_EQ(status().aux[0], "Desk · outputs 1-2");
  const std::size_t opened = system.opened.size();
  pass(10s);
  EXPECT_EQ(system.opened.size(), opened);
}

TEST_F(DeviceManagerTest, WithoutASoundSystemSaysSoAndTakesItWhenItComes) {
  system.available = false;
  const RoutingResult result = apply({{"", 1}, {{{"Phones", 0}, {}, {}}}});
  // The reason given by the host factory reaches the main output and the auxiliary one unchanged.
  EXPECT_EQ(result.main.error(), "no sound system");
  EXPECT_EQ(result.aux[0].error(), "no sound system");
  EXPECT_EQ(status().main, "internal clock");
  EXPECT_EQ(status().last_error, "no sound system");
  EXPECT_FALSE(sound_card_clock);
  sent<SetMainRouting>();

  system.available = true;
  pass(5s);
  EXPECT_TRUE(sound_card_clock);
  EXPECT_EQ(status().aux[0], "Phones");
  const auto routings = sent<SetMainRouting>();
  ASSERT_FALSE(routings.empty());
  EXPECT_EQ(routings.back().main_pair, 1);
}

TEST_F(DeviceManagerTest, ASoundServerThatWentAwayIsConnectedAnew) {
  system.plug("Mic", 2, Direction::input);
  apply({{"Desk", 0}, {{{"Phones", 0}, {}, {}}}});
  ASSERT_TRUE(open_input("Mic", 3));
  sent<RemoveInput>();
  // Cards that cannot be listed count as lost, inputs included, although no stream has reported an
  // error.
  system.listable = false;
  pass(2s);
  EXPECT_TRUE(system.streams.empty());
  EXPECT_FALSE(sound_card_clock);
  EXPECT_EQ(status().main, "internal clock (device lost)");
  EXPECT_EQ(status().aux[0], "");
  EXPECT_TRUE(status().inputs.empty());
  EXPECT_EQ(sent<RemoveInput>().size(), 1);

  system.listable = true;
  pass(3s);
  // The manager made a second host instead of asking the old one again. The outputs and the input
  // come back through it, and the input keeps its id 3.
  EXPECT_EQ(system.hosts_made, 2);
  EXPECT_TRUE(sound_card_clock);
  EXPECT_EQ(system.open_on("Desk"), 1);
  EXPECT_EQ(system.open_on("Phones"), 1);
  EXPECT_EQ(system.open_on("Mic"), 1);
  EXPECT_EQ(status().inputs, (std::map<std::uint32_t, std::string>{{3, "Mic"}}));
}

TEST_F(DeviceManagerTest, ALostInputOpensAgainOnceItsOwnCardIsBack) {
  system.plug("Mic", 2, Direction::input);
  system.plug("Line", 2, Direction::input);
  ASSERT_TRUE(open_input("Mic", 3));
  ASSERT_TRUE(open_input("Line", 4));
  sent<AddInput>();
  system.unplug("Mic");
  system.unplug("Line");
  pass(2s);
  EXPECT_EQ(system.open_on("Mic"), 0);
  EXPECT_TRUE(status().inputs.empty());
  EXPECT_EQ(sent<RemoveInput>().size(), 2);
  // The strip of this one was bound elsewhere meanwhile.
  manager.handle(CloseInput{4}, now);
  // Both streams had closed by themselves, so closing input 4 now cancels its wait. Line must stay
  // closed although its card returns, and Mic alone is added again.
  const int changes_when_lost = changes;

  system.plug("Mic", 2, Direction::input);
  system.plug("Line", 2, Direction::input);
  pass(2s);
  pass(2s);
  EXPECT_EQ(system.open_on("Mic"), 1);
  EXPECT_EQ(system.open_on("Line"), 0);
  const auto added = sent<AddInput>();
  ASSERT_EQ(added.size(), 1);
  EXPECT_EQ(added[0].id, 3);
  EXPECT_EQ(status().inputs, (std::map<std::uint32_t, std::string>{{3, "Mic"}}));
  EXPECT_GT(changes, changes_when_lost);
}

TEST_F(DeviceManagerTest, ASoundServerWithoutOutputsKeepsItsInputs) {
  system.plug("Mic", 2, Direction::input);
  apply({{"Desk", 0}, {}});
  ASSERT_TRUE(open_input("Mic", 3));
  system.unplug("Desk");
  system.unplug("Phones");
  pass(2s);
  EXPECT_EQ(status().main, "internal clock (device lost)");
  pass(3s);
  pass(5s);
  // A list that can be read but holds no outputs is no reason to connect anew. A new host would
  // have cost the microphone its stream, so the retries for Desk must leave the first host in
  // place.
  EXPECT_EQ(system.hosts_made, 1);
  EXPECT_EQ(system.open_on("Mic"), 1);
  EXPECT_TRUE(sent<RemoveInput>().empty());
}

TEST_F(DeviceManagerTest, ListsTheCardsAndTheTestTone) {
  system.plug("Mic", 1, Direction::input);
  ListDevices command;
  auto reply = command.reply.get_future();
  manager.handle(std::move(command), now);
  const DeviceList list = reply.get();
  EXPECT_EQ(list.host, "fake");
  EXPECT_THAT(list.outputs,
              ElementsAre(Field(&DeviceInfo::name, "Desk"), Field(&DeviceInfo::name, "Phones")));
  EXPECT_TRUE(list.outputs[0].is_default);
  EXPECT_EQ(list.outputs[0].channels, 4);
  // The built-in test tone comes after the real inputs, in the same list.
  EXPECT_THAT(list.inputs, ElementsAre(Field(&DeviceInfo::name, "Mic"),
                                       Field(&DeviceInfo::name, "Solvane Test Tone (1 kHz)")));
}

TEST_F(DeviceManagerTest, OpensAndClosesInputs) {
  system.plug("Mic", 1, Direction::input);
  EXPECT_EQ(open_input("Mic", 7), (InputFormat{1, 48000}));
  EXPECT_EQ(open_input(std::string(kTestToneInput), 8), (InputFormat{2, 48000}));
  EXPECT_THAT(open_input("Nowhere", 9).error(), HasSubstr("Input device not found: Nowhere"));
  const auto added = sent<AddInput>();
  ASSERT_EQ(added.size(), 2);
  EXPECT_EQ(added[0].channels, 1);
  EXPECT_EQ(added[1].rate, 48000);
  EXPECT_EQ(status().inputs.size(), 2);

  manager.handle(CloseInput{7}, now);
  manager.handle(CloseInput{99}, now);
  EXPECT_EQ(system.open_on("Mic"), 0);
  // One removal for each call, so id 99 is passed on to the engine although no input with that id
  // was open.
  EXPECT_EQ(sent<RemoveInput>().size(), 2);
  EXPECT_EQ(status().inputs,
            (std::map<std::uint32_t, std::string>{{8, std::string(kTestToneInput)}}));
}

TEST_F(DeviceManagerTest, ReopeningOrClosingTheTestToneEndsItsGenerator) {
  const std::string tone(kTestToneInput);
  open_input(tone, 8);
  open_input(tone, 8);
  // Keeping these commands keeps the reading ends of both rings alive, so peer_alive below depends
  // on the generators alone. They end in their own time, hence the waiting with eventually.
  auto added = sent<AddInput>();
  ASSERT_EQ(added.size(), 2);
  // A generator that has ended lets its end of the ring go.
  EXPECT_TRUE(eventually([&] { return !added[0].buffer.peer_alive(); }));
  EXPECT_TRUE(added[1].buffer.peer_alive());
  manager.handle(CloseInput{8}, now);
  EXPECT_TRUE(eventually([&] { return !added[1].buffer.peer_alive(); }));
}

TEST_F(DeviceManagerTest, ShutdownClosesEveryStream) {
  system.plug("Mic", 2, Direction::input);
  apply({{"Desk", 0}, {{{"Phones", 0}, {}, {}}}});
  open_input("Mic", 1);
  // False ends the caller's loop. By then the main, auxiliary and input streams must all be
  // closed.
  EXPECT_FALSE(manager.handle(Shutdown{}, now));
  EXPECT_TRUE(system.streams.empty());
  EXPECT_FALSE(sound_card_clock);
}

}  // namespace
}  // namespace solvane
