#pragma once

// From a file to the studio's format: interleaved stereo at 48 kHz. Safe on any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include "audio/deck_status.h"
#include "base/result.h"
#include "dsp/ring_buffer.h"
#include "platform/thread.h"

namespace solvane {

/// Receives whole frames, and answers whether decoding shall go on.
using DecodeSink = std::function<bool(std::span<const float> samples)>;

/// Decodes from `start_seconds`, to the studio's frame, until the file ends, the sink says stop,
/// or `max_seconds` are out; the last packet may overshoot them. Mono goes to both sides, and of
/// more channels the first two are taken. Other rates go through a sinc resampler. Damaged
/// packets are skipped, but a file that has no others is an error.
Result<> decode_to_48k(const std::filesystem::path& path, double start_seconds, double max_seconds,
                       const DecodeSink& sink);

/// How a thread is started: `start_thread` of the platform, or a stand-in.
using ThreadStarter =
    std::function<std::jthread(std::string name, std::function<void(std::stop_token)> body)>;

/// Starts a "deck-decoder" thread that keeps the returned ring filled four seconds ahead, and ends
/// with the file or as soon as the ring is let go. Returns at once; failures show in `status`,
/// a thread that could not start included. Send the ring and the status to the engine with
/// `LoadDeck`.
RingConsumer deck_load(const std::filesystem::path& path, double start_seconds,
                       std::shared_ptr<DeckStatus> status,
                       const ThreadStarter& start_thread = solvane::start_thread);

}  // namespace solvane
