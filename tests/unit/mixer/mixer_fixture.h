#pragma once

#include <gmock/gmock.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "mixer/mixer.h"
#include "mixer/strips.h"
#include "support/test_station.h"

namespace solvane {

/// Answers the mixer's requests as the device manager would. Plugged cards open; while held,
/// every opening waits.
class FakeDeviceManager {
 public:
  explicit FakeDeviceManager(DeviceCommands& commands)
      : commands_(commands), thread_([this] { serve(); }) {}
  FakeDeviceManager(const FakeDeviceManager&) = delete;
  FakeDeviceManager& operator=(const FakeDeviceManager&) = delete;
  // The queue must close before the join: serve() leaves its loop only when receive() yields
  // nothing, so joining first would wait forever.
  ~FakeDeviceManager() {
    commands_.close();
    thread_.join();
  }

  struct Opening {
    std::string name;
    std::uint32_t input_id;
    bool operator==(const Opening&) const = default;
  };

  void plug(const std::string& card) { state_.lock()->cards.insert(card); }
  void set_list(DeviceList list) { state_.lock()->list = std::move(list); }
  void hold(bool on) {
    {
      const std::lock_guard lock(hold_mutex_);
      held_ = on;
    }
    released_.notify_all();
  }
  std::vector<Opening> openings() const { return state_.lock()->openings; }
  int lists() const { return state_.lock()->lists; }

 private:
  struct State {
    std::set<std::string> cards;
    DeviceList list;
    std::vector<Opening> openings;
    int lists = 0;
  };

  void serve() {
    while (auto command = commands_.receive()) {
      if (auto* open = std::get_if<OpenInput>(&*command)) {
        // Recorded before the wait, with the state lock dropped again at the end of the statement,
        // so a test can see an opening that is still being held.
        state_.lock()->openings.push_back({open->name, open->input_id});
        {
          std::unique_lock lock(hold_mutex_);
          released_.wait(lock, [this] { return !held_; });
        }
        // The card is looked up after the wait, so one plugged in during a hold still opens.
        const auto state = state_.lock();
        open->reply.set_value(state->cards.contains(open->name)
                                  ? Result<InputFormat>(InputFormat{.channels = 2, .rate = 48000})
                                  : Result<InputFormat>(fail("Input device not found")));
      } else if (auto* list = std::get_if<ListDevices>(&*command)) {
        const auto state = state_.lock();
        ++state->lists;
        list->reply.set_value(state->list);
      }
    }
  }

  DeviceCommands& commands_;
  Guarded<State> state_;
  std::mutex hold_mutex_;
  std::condition_variable released_;
  bool held_ = false;
  // Declared last because members are initialised in this order: serve() starts at once and uses
  // the state, the mutex and the flag above.
  std::thread thread_;
};

struct MixerTest : testing::Test {
  /// Every command sent to the engine since the last call, oldest first.
  std::vector<EngineCommand> sent() {
    std::vector<EngineCommand> commands;
    while (auto queued = engine.try_receive()) commands.push_back(std::move(queued->command));
    return commands;
  }

  template <class Command>
  std::vector<Command> sent_of_kind() {
    // Draining goes through sent(), so commands of other kinds are lost to later calls.
    std::vector<Command> found;
    for (auto& command : sent()) {
      if (auto* wanted = std::get_if<Command>(&command)) found.push_back(std::move(*wanted));
    }
    return found;
  }

  Json stored(std::string_view key) const { return store_get(*station.store, Doc::settings, key); }

  StripCfg strip_named(std::string name, std::string input = {}) {
    StripCfg strip;
    strip.name = std::move(name);
    strip.input = std::move(input);
    return strip;
  }

  TestStation station;
  EngineCommands engine;
  DeviceCommands devices;
  // Destruction runs in reverse order, so the mixer goes first, while its device requests can
  // still be answered, and both queues outlive their users.
  FakeDeviceManager manager{devices};
  Mixer mixer{*station.store, engine, devices, station.notifier};
};

}  // namespace solvane
