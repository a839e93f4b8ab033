#pragma once

// A library with generated files, and an offline engine that receives what the automation sends.

#include <gmock/gmock.h>

#include <numeric>
#include <string>
#include <variant>
#include <vector>

#include "audio/offline_studio.h"
#include "base/local_time.h"
#include "library/library.h"
#include "platform/files.h"
#include "support/test_station.h"

namespace solvane {

/// 16-bit stereo whose frame i holds the number i + 1: left (i + 1) % 32768, right (i + 1) / 32768.
/// So no frame is silent, and a frame tells where in the file it comes from.
inline std::string numbered_wav(std::size_t frames) {
  const auto put = [](std::string& bytes, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  std::string data;
  for (std::size_t i = 1; i <= frames; ++i) {
    put(data, i % 32768, 2);
    put(data, i / 32768, 2);
  }
  std::string file = "RIFF";
  put(file, 36 + data.size(), 4);
  file += "WAVEfmt ";
  put(file, 16, 4);
  put(file, 1, 2);  // integer PCM
  put(file, 2, 2);
  put(file, kSampleRate, 4);
  put(file, kSampleRate * 4, 4);
  put(file, 4, 2);
  put(file, 16, 2);
  file += "data";
  put(file, data.size(), 4);
  return file + data;
}

/// The number that `numbered_wav` wrote into a frame, after a gain.
inline std::int64_t number_of(float left, float right, double gain = 1) {
  return std::lround(left / gain * 32768) + 32768 * std::lround(right / gain * 32768);
}

/// The numbers of the frames that are not silent, in order.
inline std::vector<std::int64_t> numbers_heard(std::span<const float> stereo, double gain = 1) {
  std::vector<std::int64_t> numbers;
  for (std::size_t i = 0; i + 1 < stereo.size(); i += 2) {
    if (stereo[i] != 0 || stereo[i + 1] != 0) {
      numbers.push_back(number_of(stereo[i], stereo[i + 1], gain));
    }
  }
  return numbers;
}

/// 1, 2, ... `count`.
inline std::vector<std::int64_t> counting(std::int64_t from, std::int64_t count) {
  std::vector<std::int64_t> numbers(static_cast<std::size_t>(count));
  std::iota(numbers.begin(), numbers.end(), from);
  return numbers;
}

/// A `LoadDeck` as it was sent, without its ring, which goes on to the engine.
struct LoadedDeck {
  std::size_t deck;
  std::shared_ptr<DeckStatus> status;
  float gain_db;
};
/// What a test looks at of the commands sent.
using Sent = std::variant<std::monostate, LoadedDeck, Play, Unload, PlayCart, FadeCart>;

inline Sent seen(const EngineCommand& command) {
  return std::visit(
      [](const auto& each) -> Sent {
        using Each = std::decay_t<decltype(each)>;
        if constexpr (std::is_same_v<Each, LoadDeck>) {
          return LoadedDeck{each.deck, each.status, each.gain_db};
        } else if constexpr (std::is_constructible_v<Sent, Each>) {
          return each;
        } else {
          return std::monostate{};
        }
      },
      command);
}

template <class Command>
std::vector<Command> only(const std::vector<Sent>& commands) {
  std::vector<Command> found;
  for (const Sent& command : commands) {
    if (const auto* wanted = std::get_if<Command>(&command)) found.push_back(*wanted);
  }
  return found;
}

struct AutomationFixture : testing::Test {
  /// Writes a numbered file and puts its track into the library.
  Track add_track(const std::string& id, std::size_t frames, Track track = {}) {
    track.id = id;
    track.path = to_text(station.folder / (id + ".wav"));
    track.duration = static_cast<double>(frames) / kSampleRate;
    EXPECT_TRUE(write_file(to_path(track.path), numbered_wav(frames)));
    library.db.lock()->tracks.put(track);
    return track;
  }

  /// What was sent since last asked, which the offline engine then receives as well.
  std::vector<Sent> sent() {
    std::vector<Sent> commands;
    while (auto queued = commands_sent.try_receive()) {
      commands.push_back(seen(queued->command));
      studio.send(std::move(queued->command));
    }
    return commands;
  }

  std::vector<Json> asrun() const {
    return read_log_day(station.logger, LogKind::asrun, format_date(local_date(clock.wall())));
  }

  TestStation station;
  ManualClock clock{unix_now()};
  LibraryState library{*station.store, station.notifier, clock};
  EngineCommands commands_sent;
  OfflineStudio studio;
};

}  // namespace solvane
