// The render runs on the sound card's thread, where an allocation can wait on a lock that another
// thread holds. Only the meters record may allocate, twenty times a second.

#include <gmock/gmock.h>

#include <cstdlib>
#include <new>

#include "offline_studio.h"

namespace {

// Both are per thread, so allocations of other threads are not counted and the counter needs no
// lock.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;

void* allocate(std::size_t size) {
  if (counting) ++allocations;
  // malloc may answer a request for 0 bytes with null, which would be taken for a lack of memory,
  // so 1 byte is asked for.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

}  // namespace

// These replace the operators for the whole program, so allocations deep inside the render are
// seen too. The memory comes from malloc, so the deletes have to be replaced with them and give it
// to free.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t /*size*/) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t /*size*/) noexcept { std::free(memory); }

namespace solvane {
namespace {

constexpr std::size_t kSecond = 48000;
constexpr std::size_t kBlock = 240;

TEST(Allocation, ASteadyRenderAllocatesOnlyTheMetersLists) {
  OfflineStudio studio(MasterCfg{}, MixCfg{});
  const auto music = both_sides(tone_of(1000, 0.3, 4 * kSecond));
  studio.play(0, music);
  studio.play(1, music);
  studio.play(2, music);
  studio.send(PlayCart{std::make_shared<const std::vector<float>>(music), 5, 0, true});
  studio.add_input(1, 2, both_sides(tone_of(300, 0.2, 4 * kSecond)));
  studio.add_input(2, 1, tone_of(500, 0.2, 4 * kSecond));
  for (std::uint32_t strip = 1; strip <= 3; ++strip) {
    StripCfg cfg = live_strip(strip == 3 ? strip_role::kPhone : strip_role::kMic);
    cfg.proc = VoiceProc{};
    cfg.proc.gate.on = cfg.proc.deess.on = cfg.proc.lev.on = true;
    // Strips 1 and 2 share the two-channel input 1 with different channel settings; strip 3, the
    // phone, has the mono input 2.
    cfg.channel = strip == 2 ? 1 : 0;
    studio.send(SetStrip{cfg, strip, strip == 3 ? 2U : 1U});
  }
  std::vector<Capture> captures;
  for (const TapKind kind : {TapKind::programme, TapKind::bed, TapKind::strip,
                             TapKind::caller_return, TapKind::mix_minus}) {
    captures.push_back(studio.tap({.kind = kind, .include_ifb = true, .strip = 3},
                                  static_cast<std::uint32_t>(kind)));
  }
  for (const AuxOutput output : {AuxOutput::speakers, AuxOutput::cue, AuxOutput::mix_minus}) {
    captures.push_back(studio.aux_output(output));
  }
  // One second goes by uncounted, so that what the commands above and the first blocks allocate
  // stays out of the figure.
  studio.render(kSecond);
  studio.meters();

  std::vector<float> out(kBlock * 2);
  std::size_t meters = 0;
  allocations = 0;
  for (std::size_t block = 0; block < kSecond / kBlock; ++block) {
    // Only the render is counted; feeding and reading the meters are the test's own work and may
    // allocate.
    counting = true;
    studio.render_into(out, 2);
    counting = false;
    studio.feed(kBlock);
    meters += studio.meters().size();
  }
  // 48000 / 240 is 200 blocks, so a record comes with each tenth block, and 40 allocations are
  // expected in all.
  EXPECT_EQ(meters, 20U);
  // One list of strips and one of carts in each record.
  EXPECT_EQ(allocations, 2 * meters);
}

}  // namespace
}  // namespace solvane
