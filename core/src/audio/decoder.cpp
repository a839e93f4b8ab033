#include "audio/decoder.h"

#include <cmath>

#include "audio/frame_converter.h"
#include "audio/track_decoder.h"
#include "base/log.h"
#include "base/numbers.h"
#include "platform/thread.h"

namespace solvane {
namespace {

constexpr std::size_t kDeckRingSamples = 384000;
constexpr std::size_t kPrimedSamples = 48000;
constexpr double kLongestTrackSeconds = 86400;
/// A full ring waits this long, so that each wake-up hands over a tenth of a second at once
/// rather than the few frames played since the last; the ring stays ahead by more than 3.9 s.
constexpr auto kFullRingPause = 100ms;

/// False once the deck has let go of the ring.
bool write_to_deck(RingProducer& ring, std::span<const float> samples) {
  while (ring.peer_alive()) {
    samples = samples.subspan(ring.push_slice(samples, 2));
    if (samples.empty()) return true;
    std::this_thread::sleep_for(kFullRingPause);
  }
  return false;
}

bool fill_deck(const std::filesystem::path& path, double start_seconds, RingProducer& ring,
               DeckStatus& status) {
  std::size_t written = 0;
  const DecodeSink sink = [&](std::span<const float> samples) {
    if (!write_to_deck(ring, samples)) return false;
    written += samples.size();
    if (written >= kPrimedSamples) status.primed = true;
    return true;
  };
  return decode_to_48k(path, start_seconds, kLongestTrackSeconds, sink).has_value();
}

void end_decoding(DeckStatus& status, bool succeeded) {
  status.error = !succeeded;
  status.primed = true;
  status.done = true;
}

}  // namespace

Result<> decode_to_48k(const std::filesystem::path& path, double start_seconds, double max_seconds,
                       const DecodeSink& sink) {
  auto decoder = TrackDecoder::open(path);
  if (!decoder) return Failure(decoder.error());

  // Counted as the deck counts its position, so that the first frame given is the one it shows.
  const auto start_frame = saturate_cast<std::uint64_t>(start_seconds * kSampleRate);
  const ResamplerStart start = resampler_start(start_frame, decoder->stated_rate());
  if (start.source_seconds > 0) {
    if (auto placed = decoder->go_back_before(start.source_seconds); !placed) return placed;
  }

  const auto budget = saturate_cast<std::uint64_t>(max_seconds * kSampleRate);
  FrameConverter converter(sink, start.discard_frames);
  for (; decoder->has_frame(); decoder->advance()) {
    const AVFrame& frame = decoder->frame();
    const int early = saturate_cast<int>(
        std::round((start.source_seconds - decoder->position()) * frame.sample_rate));
    if (early >= frame.nb_samples) continue;
    const auto more = converter.convert(frame, std::max(early, 0));
    if (!more) return Failure(more.error());
    if (!*more || converter.frames_emitted() >= budget) return {};
  }
  return converter.flush().map([](bool) {});
}

RingConsumer deck_load(const std::filesystem::path& path, double start_seconds,
                       std::shared_ptr<DeckStatus> status, const ThreadStarter& start_thread) {
  RingEnds ends = ring_buffer_new(kDeckRingSamples);
  status->start_frame = saturate_cast<std::uint64_t>(start_seconds * kSampleRate);

  // The thread owns all that it uses, so nobody has to wait for a slow disk to let it end.
  const auto ring = std::make_shared<RingProducer>(std::move(ends.producer));
  std::jthread thread = start_thread("deck-decoder", [=](const std::stop_token&) {
    bool succeeded = false;
    run_logging_exceptions("deck-decoder",
                           [&] { succeeded = fill_deck(path, start_seconds, *ring, *status); });
    end_decoding(*status, succeeded);
  });
  if (thread.joinable()) {
    thread.detach();
  } else {
    end_decoding(*status, false);
  }
  return std::move(ends.consumer);
}

}  // namespace solvane
