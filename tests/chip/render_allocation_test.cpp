// Rendering must not allocate: every operator new of this test program is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "model/module.h"
#include "synth_rig.h"

// The replacement pairs malloc with free; the compiler cannot see that through inlined callers.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace nebrix {
namespace {

TEST(SynthRender, FillingBuffersAllocatesNothing) {
  for (int engine : {kEngineQuality, kEnginePerformance, kEngineAyumi}) {
    TSettings s = PlainSettings(engine);
    s.Filtering = true;
    s.DCType = 1;
    TSynthRig rig(s);
    auto module = NewModule();
    module->Positions.Length = 1;
    ValidatePattern(*module, 0);
    module->Patterns[0]->Items[0].Channel[0].Note = 40;
    ValidateSample(*module, 1);
    module->Samples[1]->Items[0].Amplitude = 15;
    module->Samples[1]->Items[0].ToneOn = true;
    TPlayTarget target(module.get());
    ASSERT_TRUE(rig.control.PrepareFromStart(&target));
    std::vector<uint8_t> buf(4410 * 4);
    std::vector<std::atomic<uint32_t>> entries(4410 * 2 * kMaxChips);
    TPositionRecord record{entries.data(), 4410 * 2};

    const long before = allocations.load();
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(rig.synth->FillBuffer(buf.data(), 4410, &record), 4410);
      // A level change while playing goes through the same hand-over.
      rig.synth->SetGlobalVolume(40 + i);
      rig.synth->SetPan(0, 10 * i);
    }
    EXPECT_EQ(allocations.load(), before) << "engine " << engine;
  }
}

}  // namespace
}  // namespace nebrix
