#pragma once

// The automation against an engine and a clock of the test's own. The engine does to each deck's
// status what the real one would; the test moves time and decides when a decoder has primed.

#include <gmock/gmock.h>

#include <map>

#include "automation/automation.h"
#include "base/text.h"
#include "platform/files.h"
#include "support/test_station.h"

namespace solvane {

/// Applies the commands sent so far to the decks' statuses, as the engine's next block would.
class FakeEngine {
 public:
  explicit FakeEngine(EngineCommands& commands) : commands_(commands) {}

  void run() {
    while (auto queued = commands_.try_receive()) {
      std::visit([this](auto& command) { apply(command); }, queued->command);
      sent.push_back(std::move(queued->command));
    }
  }

  /// Plays the deck on by some seconds; at the end of its track it finishes.
  void play_on(std::size_t deck, double seconds, double track_end) {
    const auto& status = decks[deck];
    if (!status || status->state != DeckState::playing) return;
    const auto frames = static_cast<std::uint64_t>(seconds * kSampleRate);
    status->frames_played += frames;
    if (status->position() >= track_end) status->state = DeckState::finished;
  }

  template <class Command>
  std::vector<const Command*> of_type() const {
    std::vector<const Command*> found;
    for (const EngineCommand& command : sent) {
      if (const auto* match = std::get_if<Command>(&command)) found.push_back(match);
    }
    return found;
  }

  std::array<std::shared_ptr<DeckStatus>, kDeckCount> decks;
  std::vector<EngineCommand> sent;

 private:
  void apply(LoadDeck& load) {
    if (decks[load.deck]) decks[load.deck]->state = DeckState::stopped;
    decks[load.deck] = load.status;
    load.status->state = DeckState::loaded;
  }
  void apply(const Play& play) {
    if (decks[play.deck]) decks[play.deck]->state = DeckState::playing;
  }
  void apply(const Fade& fade) {
    // Fades end at once here: a faded-out deck is at rest by the next tick.
    if (decks[fade.deck] && fade.stop_at_end && fade.target == 0) {
      decks[fade.deck]->state = DeckState::stopped;
    }
  }
  void apply(const Pause& pause) {
    const auto& status = decks[pause.deck];
    if (!status) return;
    if (pause.paused && status->state == DeckState::playing) status->state = DeckState::paused;
    if (!pause.paused && status->state == DeckState::paused) status->state = DeckState::playing;
  }
  void apply(const Unload& unload) {
    if (decks[unload.deck]) decks[unload.deck]->state = DeckState::stopped;
    decks[unload.deck].reset();
  }
  void apply(const auto&) {}

  EngineCommands& commands_;
};

struct PlayoutTest : testing::Test {
  PlayoutTest() {
    store_put(*station.store, Doc::settings, "normalize", Json{{"on", false}});
    store_put(*station.store, Doc::settings, "autoDj", Json{{"enabled", false}});
  }

  /// A library track whose file exists.
  Track& add_track(const std::string& id, TrackKind kind = TrackKind::music, double seconds = 180,
                   std::string category = "Pop") {
    const fs::path file = media / (id + ".mp3");
    write_file(file, "x");
    Track track{.id = id,
                .path = to_text(file),
                .kind = kind,
                .category = std::move(category),
                .title = "Title " + id,
                .artist = "Artist " + id,
                .duration = seconds,
                .playable = true};
    library.db.lock()->tracks.put(track);
    return tracks[id] = track;
  }

  void set(std::string_view key, Json value) {
    store_put(*station.store, Doc::settings, key, std::move(value));
  }

  Item& queue(Json item) {
    auto& rundown = state.rundown;
    rundown.push_back(rundown_item_from_json(item));
    return rundown.back();
  }

  Result<> next(std::string_view source = "manual", std::optional<float> fade = std::nullopt) {
    auto started = automation_play_next(state, links, source, fade, 0);
    engine.run();
    return started;
  }

  /// Lets the decoders of loaded decks prime, and runs one tick.
  void prime_and_tick() {
    for (const auto& status : loads) status->primed = true;
    tick();
  }

  void tick() {
    automation_deck_step(state, links);
    engine.run();
  }

  /// Plays the deck on air on, handing its end to the automation as the engine's thread would.
  void play(double seconds) {
    for (std::size_t deck = 0; deck < 2; ++deck) {
      const auto& slot = state.decks[deck];
      if (!slot || !engine.decks[deck]) continue;
      const bool was_playing = engine.decks[deck]->state == DeckState::playing;
      engine.play_on(deck, seconds, slot->track.duration);
      if (was_playing && engine.decks[deck]->state == DeckState::finished) {
        automation_deck_finished(state, links, deck);
        engine.run();
      }
    }
    clock.advance(std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000)));
  }

  const Item* item(std::string_view uid) const {
    const auto found = std::ranges::find(state.rundown, uid, &Item::uid);
    return found == state.rundown.end() ? nullptr : &*found;
  }

  std::vector<Json> asrun() const {
    std::vector<Json> entries;
    for (const std::string& day : files_named(station.logger.asrun_dir, "")) {
      for (const std::string_view line : split(day, '\n')) {
        if (!line.empty()) entries.push_back(*json_parse(line));
      }
    }
    return entries;
  }

  TestStation station;
  TempFolder media;
  ManualClock clock;
  LibraryState library{*station.store, station.notifier, clock};
  EngineCommands commands;
  FakeEngine engine{commands};
  std::vector<std::shared_ptr<DeckStatus>> loads;
  std::map<std::string, Track> tracks;
  PlayoutLinks links{
      .store = *station.store,
      .library = library,
      .notifier = station.notifier,
      .engine = commands,
      .clock = clock,
      .load_deck =
          [this](const std::string&, double start, std::shared_ptr<DeckStatus> status) {
            status->start_frame = static_cast<std::uint64_t>(start * kSampleRate);
            loads.push_back(status);
            return ring_buffer_new(16).consumer;
          },
      .now_playing = {},
  };
  Automation state;
};

}  // namespace solvane
