// Register computation per interrupt: samples, ornaments, slides, noise, envelope and the user
// switches.
#include <gtest/gtest.h>

#include "model/note_tables.h"
#include "support/module_builder.h"

namespace nebrix {
namespace {

using test_support::MakeCell;
using test_support::ModuleBuilder;
using test_support::PlayRig;
using test_support::ToneTick;

// One long line: note on channel A with sample 1, volume 15, envelope off.
ModuleBuilder OneNote(int note = 36, int ornament = 0) {
  // The pattern's only line lasts 64 interrupts, so tests that step up to 17 times never reach a
  // second line, which would restart the note and its sample.
  ModuleBuilder b;
  b.Speed(64).Positions({0});
  b.Pattern(0, 1);
  b.Cell(0, 0, 0) = MakeCell(note, 1, 15, ornament, 15);
  b.Sample(1, {ToneTick(15)});
  return b;
}

TEST(FrameSynthesis, SampleLoopAndPreviousTick) {
  ModuleBuilder b = OneNote();
  // Four ticks looping to tick 2 play as 0, 1, 2, 3, 2, 3, 2; each tick's amplitude is its index
  // plus one, so the amplitudes reveal the path.
  b.Sample(1, {ToneTick(1), ToneTick(2), ToneTick(3), ToneTick(4)}, 2);
  PlayRig rig({&b.Module()});
  ASSERT_TRUE(rig.Start());
  std::vector<int> amps, prev;
  for (int i = 0; i < 7; ++i) {
    amps.push_back(rig.Step().AmplitudeA);
    // Read after the step, this is the tick just heard; the running position has already moved on
    // or wrapped to the loop.
    prev.push_back(rig.player.ChipStates[1].Chan[0].PrevPosInSample);
  }
  EXPECT_EQ(amps, (std::vector<int>{1, 2, 3, 4, 3, 4, 3}));
  EXPECT_EQ(prev, (std::vector<int>{0, 1, 2, 3, 2, 3, 2}));
}

TEST(FrameSynthesis, OrnamentLoopAndNoteClamping) {
  ModuleBuilder b = OneNote(36, 1);
  // After offset 2 the ornament returns to index 1, not 0, so note 36 is heard once and then 37
  // and 38 alternate.
  b.Ornament(1, {0, 1, 2}, 1);
  PlayRig rig({&b.Module()});
  ASSERT_TRUE(rig.Start());
  std::vector<int> tones;
  for (int i = 0; i < 5; ++i) tones.push_back(rig.Step().ToneA);
  EXPECT_EQ(tones, (std::vector<int>{NoteToTone(2, 36), NoteToTone(2, 37), NoteToTone(2, 38),
                                     NoteToTone(2, 37), NoteToTone(2, 38)}));

  struct Case {
    int note, offset, heard;
  };
  // 90 + 10 = 100 is held at the top note 95, and 5 - 10 = -5 at note 0. 95 + 40 = 135 also ends
  // at 0, as it would if the sum wrapped to a signed byte (-121) before the clamp.
  for (const Case& c : {Case{90, 10, 95}, Case{5, -10, 0}, Case{95, 40, 0}}) {
    ModuleBuilder o = OneNote(c.note, 1);
    o.Ornament(1, {c.offset});
    PlayRig r({&o.Module()});
    ASSERT_TRUE(r.Start());
    EXPECT_EQ(r.Step().ToneA, NoteToTone(2, c.heard)) << c.note << " + " << c.offset;
  }
}

// Mixer bits switch sound off when set, so 0 leaves tone and noise open on all three channels. Two
// steps bring the ornament position to 2: it advances without a sample to drive it.
TEST(FrameSynthesis, AbsentSampleSoundsAtZeroWithMixerOpenAndOrnamentRunning) {
  ModuleBuilder b = OneNote(36, 1);
  b.Cell(0, 0, 0).Sample = 9;  // sample 9 does not exist
  b.Ornament(1, {0, 0, 0, 0});
  PlayRig rig({&b.Module()});
  ASSERT_TRUE(rig.Start());
  rig.Step();
  const TRegisters& r = rig.Step();
  EXPECT_EQ(r.AmplitudeA, 0);
  EXPECT_EQ(r.Mixer, 0);
  EXPECT_EQ(rig.player.ChipStates[1].Chan[0].PosInOrnament, 2);
}

TEST(FrameSynthesis, ToneShiftAccumulates) {
  ModuleBuilder b = OneNote();
  TSampleTick t = ToneTick(15, 1);
  // The shift is added to a running total before the tone is output, so the first interrupt
  // already gives 418 + 1 = 419.
  t.ToneAccumulate = true;
  b.Sample(1, {t});
  PlayRig rig({&b.Module()});
  ASSERT_TRUE(rig.Start());
  std::vector<int> tones;
  for (int i = 0; i < 3; ++i) tones.push_back(rig.Step().ToneA);
  EXPECT_EQ(tones, (std::vector<int>{419, 420, 421}));
}

// The slide drops by 1 before each output: 15 - 1 = 14 at first, and 0 at the fifteenth step. Two
// more steps leave the total at -15, so it does not run on below its limit.
TEST(FrameSynthesis, AmplitudeSlideStopsAtLimit) {
  ModuleBuilder b = OneNote();
  TSampleTick t = ToneTick(15);
  t.AmplitudeSlide = true;
  b.Sample(1, {t});
  PlayRig rig({&b.Module()});
  ASSERT_TRUE(rig.Start());
  std::vector<int> amps;
  for (int i = 0; i < 17; ++i) amps.push_back(rig.Step().AmplitudeA);
  EXPECT_EQ(amps[0], 14);
  EXPECT_EQ(amps[13], 1);
  EXPECT_EQ(amps[14], 0);
  EXPECT_EQ(amps[16], 0);
  EXPECT_EQ(rig.player.ChipStates[1].Chan[0].AmplitudeSliding, -15);
}

TEST(FrameSynthesis, VolumeScalesAmplitude) {
  ModuleBuilder b = OneNote();
  b.Cell(0, 0, 0).Volume = 8;  // 8 * 15 / 15 = 8
  // The second tick tells rounding from truncation: 3.73 must give 4, not 3.
  b.Sample(1, {ToneTick(15), ToneTick(7)});
  PlayRig rig({&b.Module()});
  ASSERT_TRUE(rig.Start());
  EXPECT_EQ(rig.Step().AmplitudeA, 8);
  EXPECT_EQ(rig.Step().AmplitudeA, 4);  // 8 * 7 / 15 = 3.73
}

// Tone stays off in this tick, as the mixer check in the next test relies on. The shift is added
// to the line's noise period.
TSampleTick NoiseTick(int shift) {
  TSampleTick t;
  t.NoiseOn = true;
  t.Amplitude = 10;
  t.EnvNoiseShift = static_cast<int8_t>(shift);
  return t;
}

TEST(FrameSynthesis, NoisePeriodWrapsAndLaterChannelWins) {
  ModuleBuilder b = OneNote();
  b.Line(0, 0).Noise = 30;
  b.Sample(1, {NoiseTick(5)});
  PlayRig rig({&b.Module()});
  ASSERT_TRUE(rig.Start());
  const TRegisters& r = rig.Step();
  EXPECT_EQ(r.Noise, 3);      // (30 + 5) mod 32
  EXPECT_EQ(r.Mixer & 8, 0);  // channel A noise on
  EXPECT_EQ(r.Mixer & 1, 1);  // channel A tone off

  // Channels A and C both use noise: C's shift is the one heard. Then a tick with no noise on
  // any channel leaves the last shift in effect.
  ModuleBuilder two = OneNote();
  // With base 1, channel A asks for 1 + 4 = 5 and channel C for 1 + 9 = 10. Both samples then loop
  // on a tone-only tick, where 10 must remain rather than fall back to the base.
  two.Line(0, 0).Noise = 1;
  two.Cell(0, 0, 2) = MakeCell(40, 2, 15, 0, 15);
  two.Sample(1, {NoiseTick(4), ToneTick(5)}, 1);
  two.Sample(2, {NoiseTick(9), ToneTick(5)}, 1);
  PlayRig rig2({&two.Module()});
  ASSERT_TRUE(rig2.Start());
  EXPECT_EQ(rig2.Step().Noise, 10);
  EXPECT_EQ(rig2.Step().Noise, 10);
}

TEST(FrameSynthesis, EnvelopePeriodWrapsModulo65536) {
  ModuleBuilder b = OneNote();
  b.Line(0, 0).Envelope = 0xFFFF;
  b.Cell(0, 0, 0).Envelope = 8;
  TSampleTick t = ToneTick(15);
  t.EnvelopeOn = true;
  // The field that shifts noise in NoiseTick shifts the envelope period here, because this tick
  // has the envelope on and noise off. 0xFFFF + 2 = 65537 wraps to 1.
  t.EnvNoiseShift = 2;
  b.Sample(1, {t});
  PlayRig rig({&b.Module()});
  ASSERT_TRUE(rig.Start());
  const TRegisters& r = rig.Step();
  EXPECT_EQ(r.Envelope, 1);
  // 16 is the envelope flag, bit 4 of the amplitude register; the level 15 stays in the low four
  // bits.
  EXPECT_EQ(r.AmplitudeA, 16 + 15);
}

// Mixer value 8 means tone on and noise off, 9 means both off. Amplitude 31 is the envelope flag
// 16 plus level 15, so muting the envelope takes away only the 16.
TEST(FrameSynthesis, UserSwitchesAndDisabledSamples) {
  struct Case {
    const char* name;
    bool tone, noise, env, sampleEnabled, tickEnvelope;
    int amplitude, mixerA;  // mixerA: channel A's bits 0 (tone off) and 3 (noise off)
  };
  // Channel A plays a tone-only tick at amplitude 15 (noise off in the sample).
  const std::vector<Case> cases = {
      {"all allowed", true, true, true, true, false, 15, 8},
      {"tone muted without envelope goes silent", false, true, true, true, false, 0, 9},
      {"tone muted keeps the envelope", false, true, true, true, true, 31, 9},
      {"envelope muted keeps the level", true, true, false, true, true, 15, 8},
      {"noise muted on a tone channel", true, false, true, true, false, 15, 8},
      {"disabled sample", true, true, true, false, false, 0, 9},
  };
  for (const Case& c : cases) {
    ModuleBuilder b = OneNote();
    // The envelope needs both a shape in the cell and the flag in the sample tick, so the two are
    // switched together.
    b.Cell(0, 0, 0).Envelope = c.tickEnvelope ? 8 : 15;
    TSampleTick t = ToneTick(15);
    t.EnvelopeOn = c.tickEnvelope;
    b.Sample(1, {t}).Enabled = c.sampleEnabled;
    TModuleChannel& a = b.Module().Chans[0];
    PlayRig rig({&b.Module()});
    ASSERT_TRUE(rig.Start());
    a.ToneAllowed = c.tone;
    a.NoiseAllowed = c.noise;
    a.EnvelopeAllowed = c.env;
    const TRegisters& r = rig.Step();
    EXPECT_EQ(r.AmplitudeA, c.amplitude) << c.name;
    EXPECT_EQ(r.Mixer & 9, c.mixerA) << c.name;
  }
}

// Unlike a tone muted by the user switch, a tick that itself has tone and noise off keeps its
// amplitude of 9, although both mixer bits are set.
TEST(FrameSynthesis, SampleWithToneAndNoiseOffStillSounds) {
  ModuleBuilder b = OneNote();
  TSampleTick t;
  t.Amplitude = 9;
  b.Sample(1, {t});
  PlayRig rig({&b.Module()});
  ASSERT_TRUE(rig.Start());
  const TRegisters& r = rig.Step();
  EXPECT_EQ(r.AmplitudeA, 9);
  EXPECT_EQ(r.Mixer & 9, 9);
}

TEST(FrameSynthesis, ResetShapeAndSilence) {
  // The reset writes shape 0 and zero registers; a finished chip is silenced.
  ModuleBuilder b = OneNote();
  PlayRig rig({&b.Module()});
  // Stale values go in before Start, so the zeros checked afterwards can only come from its reset.
  rig.player.Registers[1].EnvShape = kNoNewShape;
  rig.player.Registers[1].ToneA = 77;
  ASSERT_TRUE(rig.Start());
  EXPECT_EQ(rig.player.Registers[1].EnvShape, 0);
  EXPECT_EQ(rig.player.Registers[1].ToneA, 0);
  rig.Step();
  // Silencing clears the amplitude but leaves the tone period, still 418 for note 36.
  rig.player.SilenceChip(1);
  EXPECT_EQ(rig.player.Registers[1].AmplitudeA, 0);
  EXPECT_EQ(rig.player.Registers[1].ToneA, 418);
}

}  // namespace
}  // namespace nebrix
