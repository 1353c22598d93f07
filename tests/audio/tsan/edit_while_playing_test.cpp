// Built with ThreadSanitizer: the editors change cells, samples, ornaments and the looping
// switches of a module while it plays through the sound card, taking the edit lock for each
// change; the filling thread, the audio callback and the tracking thread run meanwhile. Any data
// race ends the program with a report.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "../audio_rig.h"

namespace nebrix {
namespace {

using namespace std::chrono_literals;
using test_support::MakeCell;
using test_support::ModuleBuilder;
using test_support::ToneTick;

std::unique_ptr<TModule> BusySong() {
  ModuleBuilder b = test_support::ExactModule();
  b.Speed(1).Positions({0, 1, 2, 3}, 1);
  for (int s = 1; s <= 3; ++s) b.Sample(s, {ToneTick(15, s), ToneTick(12), ToneTick(9, -s)}, 1);
  b.Ornament(1, {0, 4, 7});
  b.Ornament(2, {0, 12}, 1);
  for (int p = 0; p < 4; ++p) {
    b.Pattern(p, 8);
    for (int l = 0; l < 8; l += 2)
      for (int c = 0; c < 3; ++c) b.Cell(p, l, c) = MakeCell(30 + l + c, 1 + c, 0, l % 3, 15);
  }
  return b.Take();
}

TEST(EditsWhilePlaying, CellsSamplesOrnamentsAndSwitchesChangeWithoutRaces) {
  NEBRIX_START_SOUND_SERVER(server);
  auto song = BusySong();
  TSettings s = test_support::ExactSettings();
  s.NumberOfBuffers = 3;
  s.BufLen_ms = 10;
  test_support::TOutputRig rig({song.get()}, s);
  rig.commands.SetLoopMode(1);
  rig.commands.PlayFromStart(&rig.Window());
  ASSERT_TRUE(rig.output.IsPlaying());

  TModule& m = *song;
  std::mt19937 random(7);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const auto end = test_support::SteadyClock::now() + 1500ms;
  int edits = 0;
  while (test_support::SteadyClock::now() < end) {
    switch (pick(8)) {
      case 0: {  // a cell
        TEditLock lock(rig.output);
        TChannelLine& cell = m.Patterns[pick(4)]->Items[pick(8)].Channel[pick(3)];
        cell = MakeCell(pick(96), 1 + pick(4), 0, pick(3), 1 + pick(15), pick(2) ? 0 : 1, 0, 1);
        break;
      }
      case 1: {  // a sample tick, and the sample's length and loop together
        TEditLock lock(rig.output);
        TSample& smp = *m.Samples[1 + pick(3)];
        smp.Items[pick(smp.Length)] = ToneTick(pick(16), pick(20) - 10);
        smp.Length = static_cast<uint8_t>(1 + pick(4));
        smp.Loop = static_cast<uint8_t>(pick(smp.Length));
        break;
      }
      case 2: {  // a new sample appears where a cell may already point
        TEditLock lock(rig.output);
        ValidateSample(m, 4);
        m.Samples[4]->Items[0] = ToneTick(10);
        break;
      }
      case 3: {  // an ornament
        TEditLock lock(rig.output);
        TOrnament& o = *m.Ornaments[1 + pick(2)];
        o.Items[pick(o.Length)] = static_cast<int8_t>(pick(24));
        o.Length = 1 + pick(3);
        o.Loop = pick(o.Length);
        break;
      }
      case 4: {  // a pattern's length
        TEditLock lock(rig.output);
        m.Patterns[pick(4)]->Length = 4 + pick(5);
        break;
      }
      case 5:
        rig.commands.ToggleLooping();
        rig.commands.ToggleLooping();
        break;
      case 6:  // a position click, now and then a new play
        if (pick(20) == 0) rig.commands.RestartPlayingPos(&rig.Window(), pick(4));
        if (pick(200) == 0) rig.commands.PlayFromStart(&rig.Window());
        break;
      default: {
        uint32_t packed;
        rig.output.HeardPosition(1, packed);
        (void)rig.output.HeardSamples();
        break;
      }
    }
    ++edits;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  EXPECT_TRUE(rig.output.IsPlaying()) << "the song should still be playing";
  EXPECT_GT(rig.listener.Lines().size(), 20u);
  rig.commands.Stop();
  EXPECT_GT(edits, 1000);
}

}  // namespace
}  // namespace nebrix
