// Playing must not allocate: every operator new of this test program is counted while a song
// plays, the filling thread renders, the callback copies and the tracking thread reports lines.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "audio_rig.h"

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

using namespace std::chrono_literals;

TEST(SoundOutputAllocation, NothingAllocatesWhileASongPlays) {
  NEBRIX_START_SOUND_SERVER(server);
  auto song = test_support::ShortSong();
  TSettings s = test_support::ExactSettings();
  s.NumberOfBuffers = 3;
  s.BufLen_ms = 10;
  test_support::TOutputRig rig({song.get()}, s);
  rig.commands.SetLoopMode(1);
  rig.commands.PlayFromStart(&rig.Window());
  ASSERT_TRUE(rig.output.IsPlaying());
  std::this_thread::sleep_for(150ms);  // past the start

  const size_t lines = rig.listener.Lines().size();
  const long before = allocations.load();
  std::this_thread::sleep_for(500ms);
  const long during = allocations.load() - before;
  EXPECT_EQ(during, 0);
  // The listener's copy above allocates, so it comes after the count.
  EXPECT_GT(rig.listener.Lines().size(), lines + 10) << "the song did not go on playing";
  rig.output.StopPlayback();
}

}  // namespace
}  // namespace nebrix
