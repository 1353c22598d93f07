/*
 * Checks the integer level tables that map a channel and a level to left and right amplitudes, the
 * channel presets that feed them, and the FIR low-pass. The table tests start from one common
 * setup, change a few fields and compare entries with values worked out by hand. The preset test
 * goes through the synthesizer and so also covers the link from a preset to pans, test line
 * channel and rebuilt tables. The filter tests look at the coefficients first, then at the
 * response to sines, a constant and an impulse.
 */
#include "chip/level_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "chip/fir_filter.h"
#include "synth_rig.h"

namespace nebrix {
namespace {

// Tests take a fresh copy before each variation, so that one change does not carry over into the
// next.
TMixSetup AbcAy16() {
  TMixSetup s;
  s.ChipType = 1;
  s.Stereo = true;
  s.EightBit = false;
  s.Pan = {64, 128, 192};
  s.GlobalVolume = 64;
  return s;
}

// An entry is k * weight / 255 times the chip amplitude, rounded to nearest: 21759 * 127 / 255 =
// 10836.8 gives 10837. Dividing by the larger side's sum keeps all three channels together in
// range: on the right 5461 + 10922 + 16383 = 32766.
TEST(LevelTables, AbcStereoAyScalesToTheLouderSide) {
  // Weights A 191/64, B 127/128, C 63/192: M = 384, k = 32767 * 255 div 384 = 21759.
  const TLevelTables t = BuildLevelTables(AbcAy16());
  EXPECT_EQ(t.Left[1][31], 10837);
  EXPECT_EQ(t.Right[1][31], 10922);
  // An AY amplitude serves two envelope levels.
  EXPECT_EQ(t.Left[1][30], 10837);
  EXPECT_EQ(t.Left[0][31], 16298);
  EXPECT_EQ(t.Right[0][31], 5461);
  EXPECT_EQ(t.Left[2][31], 5376);
  EXPECT_EQ(t.Right[2][31], 16383);
  EXPECT_EQ(t.Left[1][0], 0);
  EXPECT_EQ(t.Left[1][1], 0);
}

TEST(LevelTables, WidthChipTypeAndChannelsChangeTheScale) {
  TMixSetup s = AbcAy16();
  s.EightBit = true;  // k = 127 * 255 div 384 = 84
  TLevelTables t = BuildLevelTables(s);
  EXPECT_EQ(t.Left[1][31], 42);
  EXPECT_EQ(t.Right[1][31], 42);

  s = AbcAy16();
  s.ChipType = 2;  // YM level 15 is 5097
  t = BuildLevelTables(s);
  // 10836.8 * 5097 / 65535 = 842.8, which rounds to 843.
  EXPECT_EQ(t.Left[1][15], 843);
  EXPECT_EQ(t.Right[1][15], 849);
  EXPECT_EQ(t.Left[1][31], 10837);

  // Mono with every pan in the middle: M = 765, k = 10922, every channel alike.
  s = AbcAy16();
  s.Stereo = false;
  s.Pan = {128, 128, 128};
  t = BuildLevelTables(s);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(t.Left[c][31], 10922) << c;
}

TEST(LevelTables, GlobalVolumeScalesEveryEntry) {
  TMixSetup s = AbcAy16();
  s.GlobalVolume = 56;  // factor 2^(56/64) - 1 = 0.83400...
  TLevelTables t = BuildLevelTables(s);
  EXPECT_EQ(t.Left[1][31], 9038);
  EXPECT_EQ(t.Right[1][31], 9109);

  // The factor 2^(0/64) - 1 is exactly zero, so the whole table must be silent.
  s.GlobalVolume = 0;
  t = BuildLevelTables(s);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 32; ++i) ASSERT_EQ(t.Left[c][i] | t.Right[c][i], 0);
}

// In the stereo presets listed the test line goes to the channel panned to the middle, 128. Preset
// 1 comes last on purpose: the table check and the refused preset 7 below both rely on it still
// being set.
TEST(ChanAlloc, PresetSetsPansTestLineChannelAndTables) {
  TSynthRig rig(PlainSettings(kEngineQuality));
  struct Case {
    int preset;
    std::array<int, 3> pan;
    int testLine;
  };
  const Case cases[] = {{0, {128, 128, 128}, 0}, {2, {64, 192, 128}, 2}, {4, {192, 64, 128}, 2},
                        {5, {128, 192, 64}, 0},  {6, {192, 128, 64}, 1}, {1, {64, 128, 192}, 1}};
  for (const Case& c : cases) {
    rig.synth->SetChanAlloc(c.preset);
    EXPECT_EQ(rig.synth->ChanAlloc(), c.preset);
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(rig.synth->Pan(ch), c.pan[ch]) << c.preset;
    EXPECT_EQ(rig.player.TestLineChannel, c.testLine) << c.preset;
  }
  EXPECT_EQ(rig.synth->LevelTables().Left[1][31], 10837);
  rig.synth->SetChanAlloc(7);
  EXPECT_EQ(rig.synth->ChanAlloc(), 1);
}

TEST(FirFilter, CoefficientsAreASymmetricUnityGainLowPass) {
  TFirFilter f;
  f.Build(64, 44100, 1750000);
  int64_t sum = 0;
  for (int i = 0; i <= 64; ++i) {
    EXPECT_EQ(f.Coefficient(i), f.Coefficient(64 - i)) << i;
    EXPECT_LE(f.Coefficient(i), f.Coefficient(32));
    sum += f.Coefficient(i);
  }
  // Each coefficient is rounded on its own: the sum stays within half a unit per tap of 2^24.
  EXPECT_NEAR(static_cast<double>(sum), 16777216.0, 33.0);
}

// Peak output for a sine of the given frequency fed at the tick rate (1750000 / 8 Hz).
int32_t PeakResponse(TFirFilter& f, double hz) {
  f.Clear();
  int32_t peak = 0;
  for (int i = 0; i < 4000; ++i) {
    const auto x =
        static_cast<int32_t>(std::lround(10000 * std::sin(2 * std::numbers::pi * hz * i / 218750)));
    const int32_t y = f.FilterMono(x);
    // The first 1000 ticks are left out, so the filling of the ring from zero does not count
    // towards the peak.
    if (i > 1000) peak = std::max(peak, std::abs(y));
  }
  return peak;
}

// Half the sample rate is 22050 Hz. The bound of 100 is one percent of the sine's amplitude, both
// for the ripple at 2000 Hz and for what remains of 60000 Hz.
TEST(FirFilter, PassesBelowAndCutsAboveHalfTheSampleRate) {
  TFirFilter f;
  f.Build(64, 44100, 1750000);
  EXPECT_NEAR(PeakResponse(f, 2000), 10000, 100);
  EXPECT_LT(PeakResponse(f, 60000), 100);
}

TEST(FirFilter, ConstantInputComesOutUnchangedOnceTheRingIsFull) {
  TFirFilter f;
  f.Build(16, 44100, 1750000);
  f.Clear();
  int32_t l = 0, r = 0;
  // Order 16 has 17 taps, so the seventeenth call replaces the last zero. FilterStereo overwrites
  // its arguments with the result, so the inputs are set again each time.
  for (int i = 0; i < 17; ++i) {
    l = 10000;
    r = -6000;
    f.FilterStereo(l, r);
  }
  EXPECT_NEAR(l, 10000, 1);
  EXPECT_NEAR(r, -6000, 1);
  // Impulse response: the value x at time 0 comes out as x * K[j] / 2^24 at time j.
  f.Clear();
  std::vector<int32_t> out;
  // An input of 2^20 divided by 2^24 leaves a sixteenth of each coefficient.
  for (int i = 0; i <= 16; ++i) out.push_back(f.FilterMono(i == 0 ? 1 << 20 : 0));
  for (int j = 0; j <= 16; ++j) EXPECT_EQ(out[j], f.Coefficient(j) / 16) << j;
}

// 100 lies in the range but is no power of two; 8 and 1024 are powers of two just outside it.
TEST(FirFilter, OnlyPowersOfTwoFrom16To512AreOrders) {
  EXPECT_TRUE(TFirFilter::ValidOrder(16));
  EXPECT_TRUE(TFirFilter::ValidOrder(512));
  EXPECT_FALSE(TFirFilter::ValidOrder(8));
  EXPECT_FALSE(TFirFilter::ValidOrder(100));
  EXPECT_FALSE(TFirFilter::ValidOrder(1024));
}

}  // namespace
}  // namespace nebrix
