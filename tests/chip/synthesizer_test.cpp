#include "chip/synthesizer.h"

#include <gtest/gtest.h>

#include "model/module.h"
#include "synth_rig.h"

namespace nebrix {
namespace {

TEST(SynthTiming, TicksPerSampleAndPerInterrupt) {
  TSynthRig rig(PlainSettings(kEngineQuality));
  TSynthesizer& s = *rig.synth;
  // 1750000 / 8 / 44100 = 4.9603 ticks, 325079.37 in 16.16; 1750000 / (48.828 * 8) = 4480.01.
  EXPECT_EQ(s.TicksPerSample(), 325079u);
  EXPECT_EQ(s.TicksPerInt(), 4480u);
  s.SetSampleRate(48000);
  EXPECT_EQ(s.TicksPerSample(), 298667u);  // 298666.67
  s.SetSampleRate(44100);
  s.SetChipClock(1773400);
  EXPECT_EQ(s.TicksPerSample(), 329426u);  // 329426.14
  s.SetChipClock(1750000);
  s.SetIntFreq(50000);
  EXPECT_EQ(s.TicksPerInt(), 4375u);
  s.SetSampleRate(192000);  // brought down to 96000: 149333.33
  EXPECT_EQ(s.TicksPerSample(), 149333u);
}

TEST(SynthSetters, OutOfRangeValuesAreIgnored) {
  TSynthRig rig(PlainSettings(kEngineQuality));
  TSynthesizer& s = *rig.synth;
  struct Case {
    int value;
    int expected;
  };
  for (const Case c : {Case{500000, 1750000},
                       {699999, 1750000},
                       {700000, 700000},
                       {3546800, 3546800},
                       {3546801, 3546800}}) {
    s.SetChipClock(c.value);
    EXPECT_EQ(s.ChipClock(), c.expected) << c.value;
  }
  for (const Case c :
       {Case{500, 48828}, {999, 48828}, {1000, 1000}, {2000000, 2000000}, {2000001, 2000000}}) {
    s.SetIntFreq(c.value);
    EXPECT_EQ(s.IntFreq(), c.expected) << c.value;
  }
  s.SetChannels(3);
  EXPECT_EQ(s.Channels(), 2);
  s.SetEngine(3);
  EXPECT_EQ(s.Engine(), kEngineQuality);
  s.SetBits(12);
  EXPECT_EQ(s.SampleBits(), 16);
  s.SetFilter(true, 100);
  EXPECT_EQ(s.FilterOrder(), 64);
  s.SetFilter(false, 128);
  EXPECT_EQ(s.FilterOrder(), 128);
  EXPECT_FALSE(s.Filtering());
  s.SetChipType(0);
  EXPECT_EQ(s.ChipType(), 2);
  s.SetChipType(1);
  EXPECT_EQ(s.ChipType(), 1);
  s.SetDCCutOff(2);
  s.SetDCCutOff(11);
  EXPECT_EQ(s.DCCutOff(), 3);
}

TEST(SynthSetters, EachEngineKeepsToTheFormatsItRenders) {
  TSynthRig rig(PlainSettings(kEngineQuality));
  TSynthesizer& s = *rig.synth;
  s.SetSampleRate(192000);
  EXPECT_EQ(s.SampleRate(), 96000);
  s.SetBits(24);
  EXPECT_EQ(s.SampleBits(), 16);
  s.SetEngine(kEnginePerformance);
  s.SetSampleRate(192000);
  EXPECT_EQ(s.SampleRate(), 96000);

  s.SetEngine(kEngineAyumi);
  s.SetSampleRate(192000);
  EXPECT_EQ(s.SampleRate(), 192000);
  s.SetBits(32);
  EXPECT_EQ(s.SampleBits(), 32);
  EXPECT_EQ(s.BytesPerSample(), 8);
  s.SetBits(8);
  EXPECT_EQ(s.SampleBits(), 16);
  s.SetBits(24);
  // Going back to a tick engine brings both down.
  s.SetEngine(kEngineQuality);
  EXPECT_EQ(s.SampleRate(), 96000);
  EXPECT_EQ(s.SampleBits(), 16);
}

struct OutputCase {
  int engine, bits, channels;
  uint8_t amplitudeB;
  std::vector<int> frame;  // expected values of one sample frame
};

TEST(SynthOutput, SampleValuesOfEachFormat) {
  // Channel B alone at amplitude 15 with tone and noise off: a constant level of 10837 left
  // and 10922 right (ABC, AY, 16-bit), 42 and 42 at 8 bits, 10922 (16-bit) or 42 (8-bit) mono.
  const std::vector<OutputCase> cases = {
      {kEngineQuality, 16, 2, 15, {10837, 10922}}, {kEngineQuality, 8, 2, 15, {42 + 128, 42 + 128}},
      {kEngineQuality, 8, 2, 0, {128, 128}},       {kEngineQuality, 16, 1, 15, {10922}},
      {kEngineQuality, 8, 1, 15, {42 + 128}},      {kEnginePerformance, 16, 2, 15, {10837, 10922}},
      {kEnginePerformance, 8, 2, 15, {42, 42}},    {kEnginePerformance, 8, 2, 0, {0, 0}},
      {kEnginePerformance, 16, 1, 15, {10922}},    {kEnginePerformance, 8, 1, 15, {42}},
  };
  for (const OutputCase& c : cases) {
    TSynthRig rig(PlainSettings(c.engine, c.bits, c.channels));
    rig.SetLevels(0x3F, 0, c.amplitudeB, 0);
    const std::vector<uint8_t> out = rig.Render(50);
    ASSERT_EQ(out.size(), 50u * c.channels * c.bits / 8);
    for (size_t i = 0; i < 50u * c.channels; ++i) {
      const int v = c.bits == 8 ? out[i] : Int16At(out, i);
      ASSERT_EQ(v, c.frame[i % c.channels])
          << "engine " << c.engine << " bits " << c.bits << " channels " << c.channels;
    }
  }
}

TEST(SynthOutput, VolumeZeroSilencesTheTickEngines) {
  for (int engine : {kEngineQuality, kEnginePerformance}) {
    TSettings s = PlainSettings(engine);
    s.GlobalVolume = 0;
    TSynthRig rig(s);
    rig.SetLevels(0x00, 15, 15, 0x1F);
    const std::vector<uint8_t> out = rig.Render(200);
    for (uint8_t b : out) ASSERT_EQ(b, 0) << engine;
  }
}

TEST(SynthOutput, QualityEngineAveragesTheTicksOfEachSample) {
  // 1764000 Hz at 44100 Hz is exactly 5 ticks per sample. Tone B with period 1 flips every
  // tick: ticks 1..5 are up, down, up, down, up (3 of 5), ticks 6..10 two of five.
  TSynthRig rig(PlainSettings(kEngineQuality), 1764000);
  EXPECT_EQ(rig.synth->TicksPerSample(), 5u << 16);
  rig.player.Registers[1].ToneB = 1;
  rig.SetLevels(0x3F & ~0x02, 0, 15, 0);
  const std::vector<uint8_t> out = rig.Render(6);
  const std::vector<int> expected = {3 * 10837 / 5, 3 * 10922 / 5, 2 * 10837 / 5, 2 * 10922 / 5};
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(Int16At(out, i), expected[i % 4]) << i;
}

TEST(SynthOutput, QualityEngineFilterKeepsAConstantLevel) {
  TSettings s = PlainSettings(kEngineQuality);
  s.Filtering = true;
  TSynthRig rig(s);
  rig.SetLevels(0x3F, 0, 15, 0);
  const std::vector<uint8_t> out = rig.Render(100);
  // The first ticks fill the ring from silence; later samples carry the level.
  EXPECT_LT(Int16At(out, 0), 10837 / 2);
  EXPECT_NEAR(Int16At(out, 198), 10837, 1);
  EXPECT_NEAR(Int16At(out, 199), 10922, 1);
}

TEST(SynthOutput, EnvelopeLevelsReachTheMix) {
  // Channel B follows shape 13 (rise and hold) with a long period; the AY levels rise, then
  // stay at the top level.
  TSynthRig rig(PlainSettings(kEnginePerformance));
  rig.player.Registers[1].Envelope = 20;
  rig.player.SetEnvelopeShape(1, 13);
  rig.SetLevels(0x3F, 0, 0x10, 0);
  const std::vector<uint8_t> out = rig.Render(400);
  EXPECT_LT(Int16At(out, 0), 100);
  for (size_t i = 2; i < 800; i += 2) ASSERT_GE(Int16At(out, i), Int16At(out, i - 2));
  EXPECT_EQ(Int16At(out, 798), 10837);
}

TEST(SynthPosition, EachSampleRecordsThePackedPositionOfEveryChip) {
  TChipState st;
  st.CurrentPosition = 513;
  st.CurrentPattern = 84;
  st.CurrentLine = 5;
  EXPECT_EQ(PackPosition(st), 1u | (84u << 9) | (4u << 17));
  st.CurrentLine = 0;  // no line played yet: 511
  EXPECT_EQ(PackPosition(st), 1u | (84u << 9) | (511u << 17));

  TSynthRig rig(PlainSettings(kEnginePerformance));
  rig.control.NumberOfChips = 2;
  rig.player.ChipStates[1] = st;
  rig.player.ChipStates[2].CurrentPosition = 7;
  rig.player.ChipStates[2].CurrentLine = 3;
  std::vector<std::atomic<uint32_t>> entries(8 * kMaxChips);
  for (auto& e : entries) e = 0xFFFFFFFF;
  TPositionRecord record{entries.data(), 8};
  std::vector<uint8_t> buf(10 * 4);
  EXPECT_EQ(rig.synth->FillBuffer(buf.data(), 10, &record), 10);
  EXPECT_EQ(rig.synth->TotalSamples(), 10u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(entries[i * 3], PackPosition(st));
    EXPECT_EQ(entries[i * 3 + 1], 7u | (2u << 17));
    EXPECT_EQ(entries[i * 3 + 2], 0xFFFFFFFFu);  // chip 3 does not take part
  }
}

// A looping module whose registers change on every interrupt: one position, four lines at speed
// 1 with four notes, and a sample whose amplitude and tone shift move on every tick.
std::unique_ptr<TModule> BusyModule() {
  auto m = NewModule();
  m->Speed = 1;
  m->Positions.Length = 1;
  m->Positions.Value[0] = 0;
  ValidatePattern(*m, 0);
  TPattern& p = *m->Patterns[0];
  p.Length = 4;
  for (int i = 0; i < 4; ++i) {
    TChannelLine& cell = p.Items[i].Channel[i % 3];
    cell.Note = static_cast<int8_t>(30 + 5 * i);
    cell.Sample = 1;
  }
  p.Items[2].Channel[1].Envelope = 10;
  p.Items[2].Envelope = 40;
  ValidateSample(*m, 1);
  TSample& s = *m->Samples[1];
  s.Length = 5;
  s.Loop = 0;
  for (int i = 0; i < 5; ++i) {
    TSampleTick& t = s.Items[i];
    t.Amplitude = static_cast<uint8_t>(15 - 2 * i);
    t.ToneOn = true;
    t.NoiseOn = i == 2;
    t.EnvelopeOn = i == 3;
    t.ToneShift = static_cast<int16_t>(3 * i);
  }
  return m;
}

struct TModuleRig : TSynthRig {
  std::unique_ptr<TModule> module = BusyModule();
  TPlayTarget target{module.get()};

  explicit TModuleRig(const TSettings& s, int clock = 1750000, int intFreq = 48828)
      : TSynthRig(s, clock) {
    synth->SetIntFreq(intFreq);
    EXPECT_TRUE(control.PrepareFromStart(&target));
  }
};

TEST(SynthBuffers, AnInterruptCutByAFullBufferContinuesInTheNext) {
  for (int engine : {kEngineQuality, kEnginePerformance, kEngineAyumi}) {
    TSettings s = PlainSettings(engine);
    s.Filtering = true;
    s.DCType = 1;
    TModuleRig whole(s);
    const std::vector<uint8_t> one = whole.Render(3000);
    ASSERT_EQ(one.size(), 3000u * 4);

    TModuleRig split(s);
    std::vector<uint8_t> parts;
    for (int n : {300, 1, 1500, 1199}) {
      const std::vector<uint8_t> b = split.Render(n);
      parts.insert(parts.end(), b.begin(), b.end());
    }
    EXPECT_EQ(parts, one) << "engine " << engine;
  }
}

TEST(SynthBuffers, ABufferEndingWithAnInterruptLosesNoInterrupt) {
  // 1764000 Hz, 50 Hz: 4410 ticks per interrupt, exactly 882 samples of 5 ticks.
  TSettings s = PlainSettings(kEnginePerformance);
  TModuleRig whole(s, 1764000, 50000);
  ASSERT_EQ(whole.synth->TicksPerInt(), 4410u);
  const std::vector<uint8_t> one = whole.Render(882 * 3);

  TModuleRig split(s, 1764000, 50000);
  std::vector<uint8_t> parts;
  for (int i = 0; i < 3; ++i) {
    const std::vector<uint8_t> b = split.Render(882);
    parts.insert(parts.end(), b.begin(), b.end());
  }
  EXPECT_EQ(split.player.ChipStates[1].IntCount, whole.player.ChipStates[1].IntCount);
  EXPECT_EQ(parts, one);
}

TEST(SynthBuffers, SamplesShorterThanATickKeepTheSampleRate) {
  // 1000000 Hz at 192000 Hz: 0.65 ticks per sample; 50 Hz: 2500 ticks per interrupt. Ten
  // interrupts must give 38400 samples, not one sample per tick.
  TSettings s = PlainSettings(kEngineAyumi);
  s.SampleRate = 192000;
  TModuleRig rig(s, 1000000, 50000);
  ASSERT_EQ(rig.synth->SampleRate(), 192000);
  ASSERT_EQ(rig.synth->TicksPerInt(), 2500u);
  rig.Render(38400);
  EXPECT_EQ(rig.player.ChipStates[1].IntCount, 10);
}

TEST(SynthBuffers, FirstBufferOfALinePlayRendersThePreparedRegistersFirst) {
  // One interrupt is 882 samples here. With the registers already prepared, the first buffer
  // of that length renders them without asking the player; the next one asks it once.
  TSettings s = PlainSettings(kEnginePerformance);
  TModuleRig rig(s, 1764000, 50000);
  rig.control.RenderFirst = true;
  const std::vector<uint8_t> first = rig.Render(882);
  EXPECT_FALSE(rig.control.RenderFirst);
  EXPECT_EQ(rig.player.ChipStates[1].IntCount, 0);
  for (uint8_t b : first) ASSERT_EQ(b, 0);  // the reset registers: silence
  rig.Render(882);
  EXPECT_EQ(rig.player.ChipStates[1].IntCount, 1);
}

TEST(SynthBuffers, AFinishedPlayWritesNoMore) {
  TSynthRig rig(PlainSettings(kEnginePerformance));
  rig.control.AllFinished = true;
  EXPECT_TRUE(rig.Render(100).empty());
}

TEST(SynthReset, RegisterResetClearsTheEmulationAndThePlayResetTheCount) {
  TSynthRig rig(PlainSettings(kEngineQuality));
  rig.player.Registers[1].Envelope = 1;
  rig.player.SetEnvelopeShape(1, 12);
  rig.SetLevels(0, 0x10, 0x10, 0x10);
  rig.Render(100);
  EXPECT_EQ(rig.synth->TotalSamples(), 100u);
  rig.player.ResetRegisters(1);
  const TChipEmulation& e = rig.synth->Emulation(1);
  EXPECT_EQ(e.EnvLevel, 0);
  EXPECT_FALSE(e.EnvActive);
  EXPECT_EQ(e.NoiseSeed, 65535u);
  EXPECT_EQ(e.ToneOut, (std::array<int32_t, 3>{0, 0, 0}));
  EXPECT_TRUE(e.MixTone[0]);
  EXPECT_TRUE(e.FixedLevel[0]);
  rig.Render(10);
  rig.control.ResetAllChips(false);
  EXPECT_EQ(rig.synth->TotalSamples(), 0u);
}

}  // namespace
}  // namespace nebrix
