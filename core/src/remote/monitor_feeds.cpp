/*
 * Feeds the mixer's sound to remote listeners as 16-bit samples. monitor_tap_set gives the engine
 * the writing end of a ring and the caller the reading end, which monitor_take empties in chunks
 * until monitor_tap_remove clears the tap.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "mixer/input_names.h"
#include "mixer/mixer.h"
#include "mixer/strips.h"
#include "remote/audio_links.h"

namespace solvane {
namespace {

constexpr std::size_t kMonitorRingLimit = 24000;
constexpr std::size_t kMonitorKept = 4800;
constexpr std::size_t kMonitorRingSamples = 96000;

}  // namespace

TapSource monitor_tap_source(AudioLinks& links, std::optional<std::uint32_t> minus_slot,
                             bool include_talkback) {
  if (!minus_slot) return {};
  const std::optional<StripCfg> strip =
      link_strip_on(links, fmt::format("{}{}", kRemoteMicInputs.prefix, *minus_slot));
  const auto index = strip ? strip_engine_index(links.mixer, strip->id) : std::nullopt;
  // Without a strip the kind stays mix_minus, with kNoEngineId as the strip.
  return {.kind = TapKind::mix_minus,
          .include_ifb = include_talkback,
          .strip = index.value_or(kNoEngineId)};
}

std::int16_t monitor_sample(float value) {
  // std::clamp lets NaN through, and converting NaN to an integer is undefined.
  if (std::isnan(value)) return 0;
  return static_cast<std::int16_t>(std::clamp(value, -1.0F, 1.0F) * 32767.0F);
}

RingConsumer monitor_tap_set(AudioLinks& links, std::uint32_t tap_id, const TapSource& source) {
  auto [producer, consumer] = ring_buffer_new(kMonitorRingSamples);
  engine_send(links.mixer.engine,
              SetTap{.source = source, .buffer = std::move(producer), .id = tap_id});
  // A structured binding is not moved implicitly on return.
  return std::move(consumer);
}

void monitor_tap_remove(AudioLinks& links, std::uint32_t tap_id) {
  engine_send(links.mixer.engine, SetTap{.id = tap_id});
}

std::string monitor_take(RingConsumer& ring) {
  const std::size_t waiting = ring.filled();
  // Drops old sound when the reader lags. With 30001 waiting it skips 25200, an even number, so
  // sample pairs stay aligned.
  if (waiting > kMonitorRingLimit) ring.skip((waiting & ~std::size_t{1}) - kMonitorKept);
  const std::size_t count = std::min(ring.filled(), kMonitorRingLimit) & ~std::size_t{1};
  if (count == 0) return {};
  std::string bytes(count * 2, '\0');
  std::size_t at = 0;
  for (const std::span<const float> part : ring.peek()) {
    for (const float sample : part) {
      if (at == count) break;
      // Unsigned, low byte first: -1.0 gives -32767, sent as 01 80.
      const auto value = static_cast<std::uint16_t>(monitor_sample(sample));
      bytes[2 * at] = static_cast<char>(value & 0xFF);
      bytes[2 * at + 1] = static_cast<char>(value >> 8);
      ++at;
    }
  }
  ring.skip(count);
  return bytes;
}

}  // namespace solvane
