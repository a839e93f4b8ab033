// The engine as the studio runs it: rendered by a sound card and by the internal clock in turn,
// fed by a decoder and an input, told what to do by other threads, and read by a tap and the
// events thread. ThreadSanitizer checks this test.

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "audio/engine.h"
#include "base/guarded.h"

namespace solvane {
namespace {

// Polls without a time limit, so a condition that never comes true hangs the test instead of
// failing it. The condition runs on the waiting thread while the others work, so it may read only
// atomics.
void wait_until(const std::function<bool()>& done) {
  while (!done()) std::this_thread::yield();
}

TEST(EngineThreads, RendersWhileOtherThreadsSendDecodeAndRead) {
  EngineCommands commands;
  EngineEvents events;
  Guarded<Engine> engine(commands, events);
  commands.send(SetMaster{});
  commands.send(SetMix{});

  auto [deck_in, deck_out] = ring_buffer_new(48000);
  const auto status = std::make_shared<DeckStatus>();
  commands.send(LoadDeck{0, std::move(deck_out), status});
  commands.send(Play{0});
  std::jthread decoder([producer = std::move(deck_in)]() mutable {
    const std::vector<float> chunk(960, 0.1F);
    // Takes no stop token: the loop ends once the engine has let go of the ring's other end, which
    // the Unload further down brings about.
    while (producer.peer_alive()) {
      if (producer.push_slice(chunk, 2) == 0) std::this_thread::yield();
    }
  });

  auto [input_in, input_out] = ring_buffer_new(4800);
  commands.send(AddInput{std::move(input_out), 1, 7, 48000, 25});
  StripCfg strip;
  strip.live = true;
  commands.send(SetStrip{strip, 1, 7});
  std::jthread sound_card_input(
      [producer = std::move(input_in)](const std::stop_token& stop) mutable {
        const std::vector<float> chunk(240, 0.2F);
        while (!stop.stop_requested()) {
          if (producer.push_slice(chunk) == 0) std::this_thread::yield();
        }
      });

  auto [tap_in, tap_out] = ring_buffer_new(9600);
  commands.send(SetTap{{.kind = TapKind::programme}, std::move(tap_in), 1});
  std::atomic<std::size_t> tapped = 0;
  std::atomic<bool> tap_finite = true;
  std::jthread encoder([&, consumer = std::move(tap_out)](const std::stop_token& stop) mutable {
    std::vector<float> block(960);
    while (!stop.stop_requested()) {
      const std::size_t taken = consumer.pop_slice(block);
      // Once false, this stays false. The separate load and store lose nothing because this thread
      // is the sole writer, and adding to the count afterwards means that counted samples have
      // been checked.
      for (std::size_t i = 0; i < taken; ++i) tap_finite = tap_finite && std::isfinite(block[i]);
      tapped += taken;
      if (taken == 0) std::this_thread::yield();
    }
  });

  std::atomic<std::size_t> meters = 0;
  std::jthread events_thread([&](const std::stop_token& stop) {
    while (const auto event = events.receive(stop)) {
      if (std::holds_alternative<Meters>(*event)) ++meters;
    }
  });

  std::atomic<bool> controlled = false;
  // From here on this thread alone touches strip, so it needs no lock. The master runs through 0
  // to -9, the fader through 0 to -19, and talk-over flips every 50 rounds: on at 0, off at 50, on
  // at 100.
  std::jthread control([&] {
    const auto cart = std::make_shared<const std::vector<float>>(4800, 0.1F);
    for (int i = 0; i < 2000; ++i) {
      MixCfg mix;
      mix.master = static_cast<float>(-(i % 10));
      commands.send(SetMix{mix});
      strip.fader = static_cast<float>(-(i % 20));
      commands.send(SetStrip{strip, 1, 7});
      commands.send(PlayCart{cart, static_cast<std::uint32_t>(i % 4)});
      if (i % 50 == 0) commands.send(SetTalkover{i % 100 == 0});
      std::this_thread::yield();
    }
    controlled = true;
  });

  // The main output's callback, which only tries the lock, and the internal clock, which waits.
  std::atomic<bool> stop = false;
  const auto renderer = [&](bool waits, std::string_view clock) {
    return std::jthread([&, waits, clock] {
      std::vector<float> out(480);
      while (!stop) {
        const auto locked = waits ? engine.lock() : engine.try_lock();
        if (!locked) continue;
        // Set under the same lock as the render, so no block is rendered under the other thread's
        // clock name.
        locked->set_clock(clock);
        engine_render(*locked, out, 2);
      }
    });
  };
  std::jthread sound_card = renderer(false, "Card");
  std::jthread internal_clock = renderer(true, kInternalClockName);

  wait_until([&] { return controlled && meters >= 40 && tapped >= 48000 * 2; });
  // The order matters: the renderers must still run to carry out the command and drop the ring, or
  // the decoder would never leave its loop and the join would hang. The input, encoder and events
  // threads end in their jthread destructors, before the objects they use, which were declared
  // earlier.
  commands.send(Unload{0});
  decoder.join();
  stop = true;
  sound_card.join();
  internal_clock.join();

  EXPECT_TRUE(tap_finite);
  EXPECT_GT(status->frames_played, 0U);
  EXPECT_EQ(status->state, DeckState::stopped);
}

}  // namespace
}  // namespace solvane
