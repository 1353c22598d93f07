// The export's Z80 players produce, interrupt by interrupt, the registers the engine computes
// for the same PT3 data.
#include <gtest/gtest.h>

#include <random>

#include "export/zx_player_rig.h"
#include "model/note_tables.h"
#include "support/module_builder.h"

namespace nebrix {
namespace {

using test_support::CompileAndReload;
using test_support::ExpectFramesMatch;
using test_support::MakeCell;
using test_support::ModuleBuilder;
using test_support::TCompiled;
using test_support::ToneTick;

TEST(ZXPlayer, OneNote) {
  ModuleBuilder b;
  b.Speed(3).Positions({0});
  b.Sample(1, {ToneTick(15), ToneTick(12)}, 1);
  b.Pattern(0, 4);
  b.Cell(0, 0, 0) = MakeCell(36, 1);
  TCompiled c = CompileAndReload(b.Module());
  ExpectFramesMatch({&c});
}

// A module of random content: every cell field, command and sample flag in use somewhere.
}  // namespace
std::unique_ptr<TModule> RandomModule(unsigned seed) {
  std::mt19937 rng(seed);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto chance = [&](int percent) { return pick(0, 99) < percent; };
  ModuleBuilder b;
  TModule& m = b.Module();
  m.FeaturesLevel = pick(0, 2);
  m.NebrixModuleHeader = chance(50);
  m.NoteTable = pick(0, 5);
  b.Speed(pick(1, 5));
  for (int s = 1; s <= 31; ++s) {
    if (!chance(40)) continue;
    std::vector<TSampleTick> ticks(pick(1, 10));
    for (TSampleTick& t : ticks) {
      t.ToneShift = static_cast<int16_t>(chance(30) ? pick(-300, 300) : 0);
      t.ToneAccumulate = chance(30);
      t.Amplitude = static_cast<uint8_t>(pick(0, 15));
      t.AmplitudeSlide = chance(25);
      t.AmplitudeSlideUp = chance(50);
      t.ToneOn = chance(80);
      t.NoiseOn = chance(30);
      t.EnvelopeOn = chance(30);
      t.EnvNoiseShift = static_cast<int8_t>(pick(-16, 15));
      t.EnvNoiseAccumulate = chance(30);
    }
    b.Sample(s, ticks, pick(0, static_cast<int>(ticks.size()) - 1));
  }
  for (int o = 1; o <= 15; ++o) {
    if (!chance(40)) continue;
    std::vector<int> items(pick(1, 12));
    for (int& v : items) v = chance(10) ? pick(-100, 100) : pick(-12, 24);
    b.Ornament(o, items, pick(0, static_cast<int>(items.size()) - 1));
  }
  const int patterns = pick(1, 4);
  for (int p = 0; p < patterns; ++p) {
    TPattern& pat = b.Pattern(p, pick(1, 40));
    for (int i = 0; i < pat.Length; ++i) {
      TPatternLine& line = pat.Items[i];
      line.Noise = static_cast<uint8_t>(chance(20) ? pick(0, 31) : 0);
      line.Envelope = static_cast<uint16_t>(pick(0, 0xFFFF));
      for (TChannelLine& cell : line.Channel) {
        if (!chance(60)) continue;
        const int r = pick(0, 99);
        cell.Note = static_cast<int8_t>(r < 55 ? pick(0, 95) : r < 65 ? kSoundOff : kNoNote);
        if (chance(35)) cell.Sample = static_cast<uint8_t>(pick(1, 31));
        if (chance(15)) cell.Envelope = static_cast<uint8_t>(pick(1, 15));
        if (chance(25)) cell.Ornament = static_cast<uint8_t>(pick(0, 15));
        if (chance(30)) cell.Volume = static_cast<uint8_t>(pick(0, 15));
        if (chance(35)) {
          cell.Command = static_cast<uint8_t>(pick(1, 11));
          cell.Delay = static_cast<uint8_t>(chance(30) ? 0 : pick(1, 15));
          cell.Parameter = static_cast<uint8_t>(chance(50) ? pick(0, 255) : pick(0, 20));
          if (cell.Command == 11) cell.Parameter = static_cast<uint8_t>(pick(0, 6));
        }
      }
    }
  }
  std::vector<int> positions(pick(1, 6));
  for (int& p : positions) p = pick(0, patterns - 1);
  m.Positions.Length = static_cast<int>(positions.size());
  for (size_t i = 0; i < positions.size(); ++i) m.Positions.Value[i] = positions[i];
  m.Positions.Loop = pick(0, m.Positions.Length - 1);
  return b.Take();
}

namespace {
class ZXPlayerRandom : public ::testing::TestWithParam<unsigned> {};

TEST_P(ZXPlayerRandom, FramesMatchTheEngine) {
  auto source = RandomModule(GetParam());
  TCompiled c = CompileAndReload(*source);
  ExpectFramesMatch({&c}, 1);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ZXPlayerRandom, ::testing::Range(1u, 41u));

}  // namespace
}  // namespace nebrix
