// How fast the engine renders, as seconds of audio per second of one core ("x_realtime"), and how
// often a steady render allocates ("allocations", per second of audio: only the meters' strip
// list may, twenty times a second).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "audio/engine.h"

namespace {

std::atomic<std::size_t> allocations = 0;

void* allocate(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t /*size*/) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t /*size*/) noexcept { std::free(memory); }

namespace solvane {
namespace {

/// 5 ms, as a sound card asks for it.
constexpr std::size_t kBlockFrames = 240;
constexpr std::size_t kBlocksPerSecond = kSampleRate / kBlockFrames;
constexpr std::size_t kStripCount = 8;

/// A second of noise under a tone, as music and voices are neither silent nor simple.
std::vector<float> sound(std::size_t channels, bool silent) {
  std::mt19937 random(1);
  std::normal_distribution<float> noise(0, 0.1F);
  std::vector<float> samples(kSampleRate * channels);
  if (silent) return samples;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto frame = static_cast<double>(i / channels);
    samples[i] = noise(random) + static_cast<float>(0.3 * std::sin(frame * 0.0654));
  }
  return samples;
}

/// Every stage of the chain at work.
StripCfg processed_strip() {
  StripCfg strip;
  strip.live = true;
  strip.pfl = true;
  strip.proc.gate.on = true;
  strip.proc.eq.low.g = 3;
  strip.proc.eq.mid.g = -2;
  strip.proc.eq.pres.g = 4;
  strip.proc.eq.high.g = 2;
  strip.proc.deess.on = true;
  strip.proc.sat = {6, 0.3F};
  strip.proc.lev.on = true;
  return strip;
}

/// An engine with its default master chain, fed like the studio's: decks from a decoder, inputs
/// from sound cards, the programme to the encoders and the headphones to a second card.
class Rig {
 public:
  Rig(std::size_t decks, std::size_t strips, bool silent)
      : music_(sound(2, silent)), voices_(sound(1, silent)), out_(kBlockFrames * 2) {
    commands_.send(SetMaster{MasterCfg{}});
    commands_.send(SetMix{MixCfg{}});
    for (std::size_t deck = 0; deck < decks; ++deck) {
      auto [producer, consumer] = ring_buffer_new(2 * music_.size());
      decks_.push_back(std::move(producer));
      commands_.send(LoadDeck{deck, std::move(consumer), std::make_shared<DeckStatus>()});
      commands_.send(Play{deck});
    }
    for (std::uint32_t i = 0; i < strips; ++i) {
      auto [producer, consumer] = ring_buffer_new(kSampleRate);
      producer.push_slice(std::span(voices_).first(kBlockFrames));
      inputs_.push_back(std::move(producer));
      commands_.send(AddInput{std::move(consumer), 1, i, kSampleRate, 5});
      commands_.send(SetStrip{processed_strip(), i, i});
    }
    auto [feed, feed_reader] = ring_buffer_new(kSampleRate * 2 * 2);
    commands_.send(SetProgramFeed{std::move(feed)});
    programme_ = std::move(feed_reader);
    auto [cue, cue_reader] = ring_buffer_new(kSampleRate * 2 * 2);
    commands_.send(SetAuxOutput{AuxOutput::cue, std::move(cue)});
    cue_ = std::move(cue_reader);
    top_up();
    render_second();
  }

  /// What a decoder and the readers of the feeds do meanwhile.
  void top_up() {
    for (RingProducer& deck : decks_) deck.push_slice(music_);
    programme_->skip(programme_->filled());
    cue_->skip(cue_->filled());
    while (events_.try_receive()) {
    }
  }

  /// One second, block by block; returns the allocations it made.
  std::size_t render_second() {
    std::size_t allocated = 0;
    for (std::size_t block = 0; block < kBlocksPerSecond; ++block) {
      for (RingProducer& input : inputs_) {
        input.push_slice(std::span(voices_).subspan(block * kBlockFrames, kBlockFrames));
      }
      const std::size_t before = allocations.load(std::memory_order_relaxed);
      engine_render(engine_, out_, 2);
      allocated += allocations.load(std::memory_order_relaxed) - before;
    }
    benchmark::DoNotOptimize(out_.data());
    return allocated;
  }

 private:
  std::vector<float> music_;
  std::vector<float> voices_;
  EngineCommands commands_;
  EngineEvents events_;
  Engine engine_{commands_, events_};
  std::vector<RingProducer> decks_;
  std::vector<RingProducer> inputs_;
  std::optional<RingConsumer> programme_;
  std::optional<RingConsumer> cue_;
  std::vector<float> out_;
};

void render(benchmark::State& state, std::size_t decks, std::size_t strips, bool silent) {
  Rig rig(decks, strips, silent);
  std::size_t allocated = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rig.top_up();
    state.ResumeTiming();
    allocated += rig.render_second();
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["allocations"] =
      benchmark::Counter(static_cast<double>(allocated), benchmark::Counter::kAvgIterations);
}

void TwoDecksThroughTheMasterChain(benchmark::State& state) { render(state, 2, 0, false); }
void TwoDecksInSilence(benchmark::State& state) { render(state, 2, 0, true); }
void EightProcessedStrips(benchmark::State& state) { render(state, 0, kStripCount, false); }
void EightProcessedStripsInSilence(benchmark::State& state) { render(state, 0, kStripCount, true); }
void TwoDecksAndEightStrips(benchmark::State& state) { render(state, 2, kStripCount, false); }

BENCHMARK(TwoDecksThroughTheMasterChain)->Unit(benchmark::kMillisecond);
BENCHMARK(TwoDecksInSilence)->Unit(benchmark::kMillisecond);
BENCHMARK(EightProcessedStrips)->Unit(benchmark::kMillisecond);
BENCHMARK(EightProcessedStripsInSilence)->Unit(benchmark::kMillisecond);
BENCHMARK(TwoDecksAndEightStrips)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace solvane
