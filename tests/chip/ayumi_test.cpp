/*
 * Checks the ayumi engine at two levels. The first tests drive one chip directly, through
 * PushRegisters or its setters, then advance it with StepChip, Process or RemoveDC and read its
 * public state, so that counters, envelope, noise, DC filters and decimator are each pinned down
 * alone. The later tests render through TSynthRig and check the output bytes, the hand-over of
 * registers at interrupts and settings changed between renders. Expected values are worked out by
 * hand or from closed formulas, not taken from a second engine.
 */
#include "chip/ayumi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "synth_rig.h"

namespace nebrix {
namespace {

// DC gain of the decimation filter: 0.125 + twice the sum of the 95 pair coefficients.
constexpr double kDecimationGain = 0.9999709124111908;

// The DC filter is off by default, so a steady level stays in Left and Right instead of fading
// away.
std::unique_ptr<TAyumi> MakeAyumi(bool isYM = true, int dcType = kDCOff) {
  auto a = std::make_unique<TAyumi>();
  a->Configure(isYM, 44100, dcType, 1750000);
  return a;
}

// With period 1 each chip step moves the level by one, so the level counts the steps since the
// last restart. Had the second push restarted shape 13, the level after the next step would be 1,
// not 6.
TEST(Ayumi, PushTakesANewShapeOnceAndMarksRegister13) {
  auto a = MakeAyumi();
  TRegisters regs;
  regs.Envelope = 1;
  regs.EnvShape = 13;
  PushRegisters(*a, regs);
  EXPECT_EQ(regs.EnvShape, kNoNewShape);
  EXPECT_EQ(a->EnvShape, 13);
  EXPECT_EQ(a->EnvLevel, 0);
  for (int i = 0; i < 5; ++i) a->StepChip();
  EXPECT_EQ(a->EnvLevel, 5);
  // The next interrupt brings no new shape: the envelope goes on.
  PushRegisters(*a, regs);
  a->StepChip();
  EXPECT_EQ(a->EnvLevel, 6);
  // The player writes a shape again: it restarts.
  regs.EnvShape = 13;
  PushRegisters(*a, regs);
  EXPECT_EQ(a->EnvLevel, 0);
  EXPECT_EQ(regs.EnvShape, kNoNewShape);
}

// Tone periods keep 12 bits, so 0x1234 becomes 0x234, and noise periods keep 5, so 33 becomes 1.
// Amplitude 0x1F carries both the envelope flag in bit 4 and volume 15 in the low bits.
TEST(Ayumi, PushMapsRegistersAndPeriodZeroPlaysAsOne) {
  auto a = MakeAyumi();
  TRegisters regs;
  regs.ToneA = 0;
  regs.ToneB = 0x1234;
  regs.ToneC = 0x0FFF;
  regs.Noise = 0;
  regs.Mixer = 0x09 | 0x20;  // A tone and noise off, C noise off
  regs.AmplitudeA = 0x1F;
  regs.AmplitudeB = 0x07;
  regs.Envelope = 0;
  PushRegisters(*a, regs);
  EXPECT_EQ(a->Channels[0].TonePeriod, 1);
  EXPECT_EQ(a->Channels[1].TonePeriod, 0x234);
  EXPECT_EQ(a->Channels[2].TonePeriod, 0xFFF);
  EXPECT_EQ(a->NoisePeriod, 1);
  EXPECT_EQ(a->EnvPeriod, 1);
  EXPECT_EQ(a->Channels[0].ToneOff, 1);
  EXPECT_EQ(a->Channels[0].NoiseOff, 1);
  EXPECT_EQ(a->Channels[0].EnvOn, 1);
  EXPECT_EQ(a->Channels[0].Volume, 15);
  EXPECT_EQ(a->Channels[1].ToneOff, 0);
  EXPECT_EQ(a->Channels[1].EnvOn, 0);
  EXPECT_EQ(a->Channels[1].Volume, 7);
  EXPECT_EQ(a->Channels[2].NoiseOff, 1);
  a->SetNoise(33);
  EXPECT_EQ(a->NoisePeriod, 1);
}

// Both ends are included, and a == b gives a single level. The test for b comes after the push and
// before the step, so the loop ends in either direction.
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

// The lists show where a segment hands over. A saw such as shape 8 jumps from 0 to 31, while the
// triangles 10 and 14 repeat the end level, because the step that would leave the range loads the
// start of the next segment instead.
TEST(Ayumi, EnvelopeSegmentsOfEachShape) {
  struct Case {
    int shape;
    std::vector<int> levels;  // the level on setting the shape, then after each step
  };
  const std::vector<Case> cases = {
      {13, Join({Levels(0, 31), {31, 31}})},
      {9, Join({Levels(31, 0), {0, 0}})},
      {4, Join({Levels(0, 31), {0, 0}})},
      {8, Join({Levels(31, 0), Levels(31, 30)})},
      {11, Join({Levels(31, 0), {31, 31}})},
      {12, Join({Levels(0, 31), Levels(0, 1)})},
      {10, Join({Levels(31, 0), Levels(0, 31), Levels(31, 30)})},
      {14, Join({Levels(0, 31), Levels(31, 0), Levels(0, 1)})},
  };
  for (const Case& c : cases) {
    auto a = MakeAyumi();
    a->SetEnvelope(1);
    a->SetEnvelopeShape(c.shape);
    std::vector<int> got = {a->EnvLevel};
    // The starting level is already in the list, so the loop makes one chip step fewer than there
    // are expected levels.
    while (got.size() < c.levels.size()) {
      a->StepChip();
      got.push_back(a->EnvLevel);
    }
    EXPECT_EQ(got, c.levels) << "shape " << c.shape;
  }
}

// The single set bit walks down from bit 16 until it reaches bit 3. There 0x8 shifts to 0x4 and
// feeds a 1 back into bit 16, giving 0x10004, which is the first value that shows the second
// feedback tap.
TEST(Ayumi, NoiseRegisterShiftsRightWithFeedbackIntoBit16) {
  auto a = MakeAyumi();
  a->SetNoise(1);  // a step every second chip step
  std::vector<int32_t> seeds;
  for (int i = 0; i < 34; ++i) {
    a->StepChip();
    // The register has just shifted after each even-numbered chip step, so 34 steps give 17
    // values.
    if (i % 2 == 1) seeds.push_back(a->NoiseSeed);
  }
  // From 1: bit 0 xor bit 3 goes into bit 16 while the register shifts right.
  const std::vector<int32_t> expected = {0x10000, 0x8000, 0x4000,  0x2000, 0x1000, 0x800,
                                         0x400,   0x200,  0x100,   0x80,   0x40,   0x20,
                                         0x10,    0x8,    0x10004, 0x8002, 0x4001};
  EXPECT_EQ(seeds, expected);
}

// Period 3 flips on the third and sixth steps, so a full wave lasts six. Period 0 is raised to 1
// and flips on every step.
TEST(Ayumi, ToneFlipsEveryPeriodSteps) {
  auto a = MakeAyumi();
  a->SetTone(0, 3);
  a->SetTone(1, 0);
  std::vector<int> t0, t1;
  for (int i = 0; i < 7; ++i) {
    a->StepChip();
    t0.push_back(a->Channels[0].Tone);
    t1.push_back(a->Channels[1].Tone);
  }
  EXPECT_EQ(t0, (std::vector<int>{0, 0, 1, 1, 1, 0, 0}));
  EXPECT_EQ(t1, (std::vector<int>{1, 0, 1, 0, 1, 0, 1}));
}

// The histories are set by hand to tell a rejected cut-off from an accepted one: 2 and 11 must
// leave them and R alone, while 10 recomputes R and clears the histories of both sides.
TEST(Ayumi, DcCutOffOutsideThreeToTenChangesNothing) {
  auto a = MakeAyumi(true, kDCKorvel);
  const double r3 = 1 - 3 * 2 * std::numbers::pi / 44100;
  EXPECT_DOUBLE_EQ(a->DCHighPassLeft.R, r3);
  a->DCHighPassLeft.PrevInput = 0.25;
  a->DCHighPassRight.PrevOutput = 0.5;
  a->SetDCCutOff(2);
  a->SetDCCutOff(11);
  EXPECT_EQ(a->DCCutOff, 3);
  EXPECT_DOUBLE_EQ(a->DCHighPassRight.R, r3);
  EXPECT_EQ(a->DCHighPassLeft.PrevInput, 0.25);
  EXPECT_EQ(a->DCHighPassRight.PrevOutput, 0.5);
  a->SetDCCutOff(10);
  EXPECT_EQ(a->DCCutOff, 10);
  EXPECT_DOUBLE_EQ(a->DCHighPassRight.R, 1 - 10 * 2 * std::numbers::pi / 44100);
  EXPECT_EQ(a->DCHighPassLeft.PrevInput, 0);
  EXPECT_EQ(a->DCHighPassRight.PrevOutput, 0);
}

// After n equal inputs the ring holds n of them and zeros elsewhere, so the mean is n / 1024 of
// the input: at n = 512 the left side is down to 0.25. From 1024 on, each input replaces an equal
// one and the result stays at zero. Both inputs are exact binary fractions, which is why the later
// checks can ask for exact equality.
TEST(Ayumi, MovingAverageRemovesAConstantWithin1024Samples) {
  auto a = MakeAyumi(true, kDCAyumi);
  for (int n = 1; n <= 1100; ++n) {
    a->Left = 0.5;
    a->Right = -0.25;
    a->RemoveDC();
    if (n <= 1024) {
      ASSERT_DOUBLE_EQ(a->Left, 0.5 - n * 0.5 / 1024) << n;
      ASSERT_DOUBLE_EQ(a->Right, -0.25 + n * 0.25 / 1024) << n;
    } else {
      ASSERT_EQ(a->Left, 0) << n;
      ASSERT_EQ(a->Right, 0) << n;
    }
  }
}

// The first output is the full 0.5, as the history starts at zero. After that the input difference
// is zero and each output is the last one times r, hence the power n - 1.
TEST(Ayumi, HighPassDecaysAConstantGeometrically) {
  auto a = MakeAyumi(true, kDCKorvel);
  const double r = 1 - 3 * 2 * std::numbers::pi / 44100;
  for (int n = 1; n <= 2000; ++n) {
    a->Left = 0.5;
    a->Right = 0.5;
    a->RemoveDC();
    ASSERT_NEAR(a->Left, 0.5 * std::pow(r, n - 1), 1e-12) << n;
  }
  a->SetDCType(kDCOff);
  a->Left = 0.5;
  a->RemoveDC();
  EXPECT_EQ(a->Left, 0.5);
}

// A single 1 in an otherwise empty window makes the sum return the coefficient at that offset from
// the centre, h[96]. Offset -96 is h[0], which lies outside the 95 pairs and must count for
// nothing.
TEST(Ayumi, DecimationTapsAndTheirSymmetry) {
  struct Tap {
    int offset;
    double coefficient;
  };
  for (const Tap t : {Tap{0, 0.125},
                      {1, 0.12176343577287731},
                      {-1, 0.12176343577287731},
                      {2, 0.11236045936950932},
                      {-3, 0.097675998716952317},
                      {95, -0.0000046183113992051936},
                      {-95, -0.0000046183113992051936},
                      {8, 0},
                      {-88, 0},
                      {-96, 0}}) {
    std::array<double, 192> h{};
    h[96 + t.offset] = 1;
    EXPECT_DOUBLE_EQ(TAyumi::Decimate(h.data()), t.coefficient) << t.offset;
  }
  std::array<double, 192> h;
  h.fill(1);
  EXPECT_NEAR(TAyumi::Decimate(h.data()), kDecimationGain, 1e-12);
  // Distinct values show that the first eight points reach the last eight places in the same
  // order.
  for (int i = 0; i < 8; ++i) h[i] = 100 + i;
  TAyumi::Decimate(h.data());
  for (int i = 0; i < 8; ++i) EXPECT_EQ(h[184 + i], 100 + i);
}

// With tone and noise both off the channel output stays up, so volume 15 gives a steady full
// level. The 192-point window takes eight points a sample and is full after 24 samples, well
// before the 200 run here.
TEST(Ayumi, ConstantLevelComesOutScaledByTheDecimationGain) {
  auto a = MakeAyumi();
  a->SetMixer(1, 1, 1, 0);
  a->SetVolume(1, 15);
  a->SetPan(1, 0.25, false);
  for (int i = 0; i < 200; ++i) a->Process();
  EXPECT_NEAR(a->Left, 0.75 * kDecimationGain, 1e-12);
  EXPECT_NEAR(a->Right, 0.25 * kDecimationGain, 1e-12);
  // The last argument selects the square-root pan law, under which the squares of the two gains
  // add up to 1.
  a->SetPan(1, 0.25, true);
  EXPECT_DOUBLE_EQ(a->Channels[1].PanLeft, std::sqrt(0.75));
  EXPECT_DOUBLE_EQ(a->Channels[1].PanRight, 0.5);
}

// The tone period must survive a reset, while the noise seed, the buffer positions, the DC sums
// and the filter history go back to their starting values.
TEST(Ayumi, ResetClearsTheHistoriesAndKeepsTheTones) {
  auto a = MakeAyumi(true, kDCAyumi);
  a->SetTone(2, 77);
  a->SetMixer(1, 1, 1, 0);
  a->SetVolume(1, 15);
  for (int i = 0; i < 50; ++i) {
    a->Process();
    a->RemoveDC();
  }
  a->Reset();
  EXPECT_EQ(a->Channels[2].TonePeriod, 77);
  EXPECT_EQ(a->EnvPeriod, 1);
  EXPECT_EQ(a->NoiseSeed, 1);
  EXPECT_EQ(a->FirIndex, 0);
  EXPECT_EQ(a->DCIndex, 0);
  EXPECT_TRUE(a->DCAverage.Sum[0] == 0 && a->DCAverage.Sum[1] == 0);
  for (const TStereo& v : a->Fir) ASSERT_TRUE(v[0] == 0 && v[1] == 0);
  EXPECT_EQ(a->Left, 0);
}

// The ayumi engine through the synthesizer: channel B alone at amplitude 15, YM, DC filter off.
struct AyumiOutCase {
  // frame holds one expected value per output channel: left and right for stereo, a single value
  // for mono.
  int bits, channels, volume;
  std::array<int, 3> pans;
  std::array<uint8_t, 3> amplitudes;
  std::vector<int64_t> frame;
};

// Reads one little-endian signed sample; index counts samples, not frames or bytes. Shifting the
// value to the top of 32 bits and back extends its sign: the 24-bit value 0x800000 becomes
// -8388608.
int64_t ValueAt(const std::vector<uint8_t>& b, int bits, size_t index) {
  const int bytes = bits / 8;
  uint32_t u = 0;
  for (int i = 0; i < bytes; ++i) u |= static_cast<uint32_t>(b[index * bytes + i]) << (8 * i);
  const int shift = 32 - bits;
  return static_cast<int32_t>(u << shift) >> shift;
}

// The 16-bit scale 20479 is 32767 / 1.6 rounded down, so a level of 1.6 reaches 32766 and stays in
// range. Channel B at pan 128 gives 127/255 on the left, which comes out as 10199, and 128/255 on
// the right, 10279. Mono averages the sides after the clamp, so 1.6 and 0 make 16383.
TEST(AyumiEngine, SampleValuesOfEachWidth) {
  const double bl = 127.0 / 255 * kDecimationGain;
  const double br = 128.0 / 255 * kDecimationGain;
  const double v56 = std::pow(2.0, 56.0 / 64) - 1;
  const auto r = [](double v) { return static_cast<int64_t>(std::nearbyint(v)); };
  const std::vector<AyumiOutCase> cases = {
      {16, 2, 64, {64, 128, 192}, {0, 15, 0}, {r(bl * 20479), r(br * 20479)}},
      {24, 2, 64, {64, 128, 192}, {0, 15, 0}, {r(bl * 5242879), r(br * 5242879)}},
      {32, 2, 64, {64, 128, 192}, {0, 15, 0}, {r(bl * 1342177279), r(br * 1342177279)}},
      {16, 1, 64, {64, 128, 192}, {0, 15, 0}, {r((bl + br) / 2 * 20479)}},
      {16, 2, 56, {64, 128, 192}, {0, 15, 0}, {r(bl * v56 * 20479), r(br * v56 * 20479)}},
      // Three full channels hard left: 3 on the left is clamped to 1.6.
      {16, 2, 64, {0, 0, 0}, {15, 15, 15}, {32766, 0}},
      {24, 2, 64, {0, 0, 0}, {15, 15, 15}, {8388606, 0}},
      {32, 2, 64, {0, 0, 0}, {15, 15, 15}, {2147483646, 0}},
      {16, 1, 64, {0, 0, 0}, {15, 15, 15}, {16383}},
  };
  for (const AyumiOutCase& c : cases) {
    TSettings s = PlainSettings(kEngineAyumi, c.bits, c.channels);
    s.ChipType = 2;
    s.GlobalVolume = c.volume;
    s.PanoramA = c.pans[0];
    s.PanoramB = c.pans[1];
    s.PanoramC = c.pans[2];
    TSynthRig rig(s);
    // Mixer 0x3F turns off tone and noise on all three channels, which makes the output constant,
    // so that every later frame can be compared with the same values.
    rig.SetLevels(0x3F, c.amplitudes[0], c.amplitudes[1], c.amplitudes[2]);
    const std::vector<uint8_t> out = rig.Render(300);
    ASSERT_EQ(out.size(), 300u * c.channels * c.bits / 8);
    // Skip the samples in which the decimation history fills from silence.
    for (size_t i = 100 * c.channels; i < 300u * c.channels; ++i)
      ASSERT_EQ(ValueAt(out, c.bits, i), c.frame[i % c.channels])
          << "bits " << c.bits << " channels " << c.channels << " volume " << c.volume;
  }
}

TEST(AyumiEngine, RendersTakeTheRegister13ShapeOnce) {
  // Shape 13 with period 200 rises one level per 200 chip steps. An interrupt is 4480 steps
  // (22 levels), so after two interrupts the level holds at 31, where a restart at the second
  // interrupt would have brought it back to 22.
  TSynthRig rig(PlainSettings(kEngineAyumi));
  rig.player.Registers[1].Envelope = 200;
  rig.player.SetEnvelopeShape(1, 13);
  // Ten samples are enough for the first interrupt to hand the shape to the chip and clear it in
  // the player's registers.
  rig.Render(10);
  EXPECT_EQ(rig.player.Registers[1].EnvShape, kNoNewShape);
  EXPECT_EQ(rig.synth->AyumiChip(1).EnvShape, 13);
  rig.Render(1810);  // 1820 samples of 4.96 steps: past 9000 steps
  EXPECT_EQ(rig.synth->AyumiChip(1).EnvLevel, 31);
}

// The chip is read after a second render, so the test holds whether a setter acts at once or when
// rendering goes on. Pan 255 is the far right end and gives gains of exactly 0 and 1.
TEST(AyumiEngine, LiveChangesReachTheChipsWhilePlaying) {
  TSynthRig rig(PlainSettings(kEngineAyumi));
  rig.Render(10);
  rig.synth->SetPan(1, 255);
  rig.synth->SetDCType(kDCKorvel);
  rig.synth->SetDCCutOff(7);
  rig.synth->SetChipType(1);
  rig.synth->SetChipClock(2000000);
  rig.Render(10);
  const TAyumi& a = rig.synth->AyumiChip(1);
  EXPECT_EQ(a.Channels[1].PanRight, 1.0);
  EXPECT_EQ(a.Channels[1].PanLeft, 0.0);
  EXPECT_EQ(a.DCType, kDCKorvel);
  EXPECT_EQ(a.DCCutOff, 7);
  EXPECT_DOUBLE_EQ(a.DacTable[2], 655 / 65535.0);  // the AY table
  EXPECT_DOUBLE_EQ(a.Step, 2000000 / (44100 * 64.0));
}

}  // namespace
}  // namespace nebrix
