#include "chip/chip_emulation.h"

#include <gtest/gtest.h>

#include <vector>

namespace nebrix {
namespace {

// Levels from a to b inclusive, counting up or down.
std::vector<int> Levels(int a, int b) {
  std::vector<int> v;
  for (int i = a;; i += a < b ? 1 : -1) {
    v.push_back(i);
    if (i == b) break;
  }
  return v;
}

std::vector<int> Join(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// Envelope levels heard on each of n ticks after the shape is set, envelope period 1.
std::vector<int> EnvelopeTicks(int shape, size_t n, uint16_t period = 1) {
  TChipEmulation e;
  TRegisters regs;
  regs.Envelope = period;
  SetEnvelopeShape(e, static_cast<uint8_t>(shape));
  std::vector<int> levels;
  for (size_t i = 0; i < n; ++i) {
    Tick(e, regs);
    levels.push_back(e.EnvLevel);
  }
  return levels;
}

struct ShapeCase {
  int shape;
  std::vector<int> levels;
};

TEST(ChipEnvelope, ShapesRunTheirLevelSequences) {
  const std::vector<ShapeCase> cases = {
      {0, Join({Levels(31, 0), {0, 0, 0}})},
      {9, Join({Levels(31, 0), {0, 0, 0}})},
      {4, Join({Levels(0, 31), {0, 0, 0}})},
      {15, Join({Levels(0, 31), {0, 0, 0}})},
      {8, Join({Levels(31, 0), Levels(31, 29)})},
      {12, Join({Levels(0, 31), Levels(0, 2)})},
      {11, Join({Levels(31, 0), {31, 31, 31}})},
      {13, Join({Levels(0, 31), {31, 31, 31}})},
      // Triangles hold each end level for two steps.
      {10, Join({Levels(31, 0), Levels(0, 31), Levels(31, 29)})},
      {14, Join({Levels(0, 31), Levels(31, 0), Levels(0, 2)})},
  };
  for (const auto& c : cases)
    EXPECT_EQ(EnvelopeTicks(c.shape, c.levels.size()), c.levels) << "shape " << c.shape;
}

TEST(ChipEnvelope, StepsOnceEveryPeriodTicksAndPeriodZeroIsOne) {
  EXPECT_EQ(EnvelopeTicks(8, 7, 3), (std::vector<int>{31, 31, 31, 30, 30, 30, 29}));
  EXPECT_EQ(EnvelopeTicks(14, 70, 0), EnvelopeTicks(14, 70, 1));
}

TEST(ChipEnvelope, StaysAtZeroAfterAResetUntilAShapeIsSet) {
  TChipEmulation e;
  TRegisters regs;
  regs.Envelope = 1;
  SetEnvelopeShape(e, 13);
  for (int i = 0; i < 10; ++i) Tick(e, regs);
  // The reset order of the player: shape 0, then the emulation reset.
  SetEnvelopeShape(e, 0);
  ResetEmulation(e);
  EXPECT_EQ(e.NoiseSeed, 65535u);
  EXPECT_FALSE(e.EnvActive);
  for (int i = 0; i < 100; ++i) {
    Tick(e, regs);
    ASSERT_EQ(e.EnvLevel, 0);
  }
}

TEST(ChipEnvelope, SampleStepsFollowTheFractionalTickCount) {
  // 2.5 ticks per sample, period 1: the first call steps once (counter at 0), then the whole
  // ticks accumulated so far: 2, 3, 2, 3.
  TChipEmulation e;
  TRegisters regs;
  regs.Envelope = 1;
  SetEnvelopeShape(e, 8);
  std::vector<int> levels;
  for (int i = 0; i < 5; ++i) {
    AdvanceSample(e, regs, 0x28000);
    levels.push_back(e.EnvLevel);
  }
  EXPECT_EQ(levels, (std::vector<int>{31, 29, 26, 24, 21}));
}

TEST(ChipNoise, RegisterStartsFromAllOnesAndFeedsBack) {
  TChipEmulation e;
  ResetEmulation(e);
  std::vector<uint32_t> seeds;
  for (int i = 0; i < 15; ++i) {
    StepNoise(e);
    seeds.push_back(e.NoiseSeed);
  }
  // While bits 16 and 13 are both set the zero bit just walks up; at bit 13 the feedback is 1.
  EXPECT_EQ(seeds[0], 0x1FFFEu);
  EXPECT_EQ(seeds[1], 0x1FFFDu);
  EXPECT_EQ(seeds[2], 0x1FFFBu);
  EXPECT_EQ(seeds[3], 0x1FFF7u);
  EXPECT_EQ(seeds[13], 0x1DFFFu);
  EXPECT_EQ(seeds[14], 0x1BFFEu);
  EXPECT_EQ(e.NoiseOut(), 1);
}

TEST(ChipNoise, StepsEveryTwicePeriodTicksAndPeriodZeroIsOne) {
  TChipEmulation e;
  TRegisters regs;
  regs.Noise = 3;
  for (int i = 1; i <= 5; ++i) Tick(e, regs);
  EXPECT_EQ(e.NoiseSeed, 65535u);
  Tick(e, regs);
  EXPECT_EQ(e.NoiseSeed, 0x1FFFEu);

  TChipEmulation z, one;
  TRegisters rz, r1;
  r1.Noise = 1;
  for (int i = 0; i < 200; ++i) {
    Tick(z, rz);
    Tick(one, r1);
    ASSERT_EQ(z.NoiseSeed, one.NoiseSeed) << "tick " << i;
  }
  EXPECT_NE(z.NoiseSeed, 65535u);
}

TEST(ChipTone, FlipsEveryPeriodTicksAndPeriodZeroIsOne) {
  TChipEmulation e;
  TRegisters regs;
  regs.ToneA = 5;
  regs.ToneB = 0;
  regs.ToneC = 1;
  std::vector<int> a, b, c;
  for (int i = 0; i < 12; ++i) {
    Tick(e, regs);
    a.push_back(e.ToneOut[0]);
    b.push_back(e.ToneOut[1]);
    c.push_back(e.ToneOut[2]);
  }
  EXPECT_EQ(a, (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(b, (std::vector<int>{1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0}));
  EXPECT_EQ(c, b);
}

TEST(ChipTone, SampleStepFlipsByTheNumberOfWholePeriodsPassed) {
  // Period 2 at 2.5 ticks per sample: flips happen at ticks 2, 4, 6, 8, 10, 12; after 2.5, 5,
  // 7.5, 10 and 12.5 ticks that is 1, 2, 3, 5 and 6 flips.
  TChipEmulation e;
  TRegisters regs;
  regs.ToneA = 2;
  std::vector<int> out;
  for (int i = 0; i < 5; ++i) {
    AdvanceSample(e, regs, 0x28000);
    out.push_back(e.ToneOut[0]);
  }
  EXPECT_EQ(out, (std::vector<int>{1, 0, 1, 1, 0}));
}

TEST(ChipMixer, DisabledToneAndNoiseLeaveTheOutputUp) {
  TChipEmulation e;
  TRegisters regs;
  regs.Mixer = 0x3F;
  regs.AmplitudeA = 0x10;
  SetMixerAmplitudes(e, regs);
  EXPECT_FALSE(e.FixedLevel[0]);
  EXPECT_TRUE(e.FixedLevel[1]);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(e.ChannelOut(c), 1);

  // Tone of B on (still 0 after the reset), noise of C on (bit 16 of 65535 is 0).
  regs.Mixer = 0x3F & ~0x02 & ~0x20;
  SetMixerAmplitudes(e, regs);
  EXPECT_EQ(e.ChannelOut(0), 1);
  EXPECT_EQ(e.ChannelOut(1), 0);
  EXPECT_EQ(e.ChannelOut(2), 0);
}

}  // namespace
}  // namespace nebrix
