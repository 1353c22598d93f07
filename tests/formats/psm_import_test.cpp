#include "formats/psm_import.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/import_d_image.h"
#include "model/note_tables.h"
#include "support/load_through_file.h"
#include "support/module_builder.h"

namespace nebrix {
namespace {

using importd::Image;
using test_support::MakeCell;

constexpr int kSampleTable = 0x100, kOrnamentTable = 0x140, kPatternTable = 0x180;

const std::string kName = "Pro Sound Maker test song title!Composer";  // 32 + 8 characters

// Header with the text, the positions and the three tables.
Image Header(const std::string& text, const std::vector<int>& positions) {
  Image img;
  const int positionsAt = 8 + static_cast<int>(text.size());
  img.Word(0, positionsAt).Word(2, kSampleTable).Word(4, kOrnamentTable).Word(6, kPatternTable);
  img.Text(8, text);
  img.Bytes(positionsAt, positions);
  return img;
}

void PatternRecord(Image& img, int pattern, int speed, int a, int b, int c) {
  const int at = kPatternTable + 7 * pattern;
  img.Byte(at, speed).Word(at + 1, a).Word(at + 3, b).Word(at + 5, c);
}

// Positions (0,0) (1,0) (0,0) (0,+12), loop 1. Pattern 0: notes by steps on A; note envelope,
// volume, ornament and fixed envelope on B; C sets the line count to 4 and ends the pattern.
// Format sample 0 steps its amplitude up by 1 per loop; format ornament 2 has no loop.
Image MainImage() {
  Image img = Header(std::string("psm1\0", 5) + kName, {0, 0, 1, 0, 0, 0, 0, 12, 0xFF, 1});
  img.Word(kSampleTable, 0x200).Word(kSampleTable + 4, 0x280);
  img.Word(kOrnamentTable + 4, 0x2C0).Word(kOrnamentTable + 10, 0x2E0);
  PatternRecord(img, 0, 4, 0x400, 0x440, 0x480);
  PatternRecord(img, 1, 9, 0x500, 0x540, 0x580);

  img.Bytes(0x400, {0x61, 0x00, 0x02, 0x03, 0x60});
  img.Bytes(0x440, {0xA2, 0x92, 0x61, 0x26, 0xA0, 0x90, 0x72, 0x01, 0xB3, 0xF2, 0x90});
  img.Bytes(0x480, {0xBB, 0x90, 0xFF});
  img.Bytes(0x500, {0x63, 0x10});
  img.Bytes(0x540, {0x75, 0x90});
  img.Bytes(0x580, {0xB8, 0x90, 0xFF});

  img.Bytes(0x200, {0x43, 0x21});              // 4 ticks, step +1, loop from 1, once a block
  img.Bytes(0x202, {0x09, 5 << 3 | 7, 0xFF});  // amplitude 9, noise 5, shift -1
  img.Bytes(0x205, {0x1B, 0xFB, 0x00});        // tone off, noise 31, shift 0x300
  img.Bytes(0x208, {0x8C, 0x10, 0x05});        // noise off (its value not taken), shift 5
  img.Bytes(0x20B, {0x0D, 0x00, 0x00});
  img.Bytes(0x280, {0x00, 0x00, 0x0F, 0x00, 0x02});  // one tick, no loop
  img.Bytes(0x2C0, {0x03, 0x02, 1, 2, 3, 0xFC});     // no loop
  img.Bytes(0x2E0, {0x02, 0x81, 5, 6, 7});           // loop from 1
  return img;
}

std::unique_ptr<TModule> Convert(const Image& img) {
  auto m = NewModule();
  EXPECT_TRUE(ImportPSM(img.Data(), img.Size(), *m));
  return m;
}

TChannelLine WithSpeed(TChannelLine c, int speed) {
  c.Command = 11;
  c.Parameter = static_cast<uint8_t>(speed);
  return c;
}

TEST(PsmImport, TextPositionsAndPatternsPerTransposition) {
  const auto m = Convert(MainImage());
  EXPECT_EQ(m->Title, "Pro Sound Maker test song title!");
  EXPECT_EQ(m->Author, "Composer");
  EXPECT_EQ(m->NoteTable, 1);
  EXPECT_EQ(m->Speed, 4);
  EXPECT_EQ(m->Positions.Length, 4);
  EXPECT_EQ(m->Positions.Loop, 1);
  EXPECT_EQ((std::vector<int>(m->Positions.Value.begin(), m->Positions.Value.begin() + 4)),
            (std::vector<int>{0, 1, 0, 2}));
  EXPECT_EQ(m->Patterns[3], nullptr);

  struct Row {
    TChannelLine a, b;
    uint16_t envelope;
  };
  const TChannelLine e;
  // Module samples: 1 = (sample 0, volume 2 under the envelope), met first on B; 2 = (sample 0,
  // no envelope); 3 = (sample 2, no envelope). Module ornament 1 = format ornament 2.
  const Row plain[4] = {
      {WithSpeed(MakeCell(50, 2), 4), MakeCell(12, 1, 10, 0, 15), 119},
      {MakeCell(48), MakeCell(kNoNote, 0, 15, 0, 2), 0},
      {MakeCell(45), MakeCell(11, 2, 15, 1), 0},
      {MakeCell(kSoundOff), MakeCell(kNoNote, 0, 10, 0, 15), 0x200},
  };
  const Row up12[4] = {
      {WithSpeed(MakeCell(62, 2), 4), MakeCell(24, 1, 10, 0, 15), 59},
      {MakeCell(60), MakeCell(kNoNote, 0, 15, 0, 2), 0},
      {MakeCell(57), MakeCell(23, 2, 15, 1), 0},
      {MakeCell(kSoundOff), MakeCell(kNoNote, 0, 10, 0, 15), 0x200},
  };
  for (int n : {0, 2}) {
    const TPattern& p = *m->Patterns[n];
    ASSERT_EQ(p.Length, 4);
    for (int l = 0; l < 4; ++l) {
      SCOPED_TRACE(::testing::Message() << "pattern " << n << " line " << l);
      const Row& r = (n == 0 ? plain : up12)[l];
      EXPECT_EQ(p.Items[l].Channel[0], r.a);
      EXPECT_EQ(p.Items[l].Channel[1], r.b);
      EXPECT_EQ(p.Items[l].Channel[2], e);
      EXPECT_EQ(p.Items[l].Envelope, r.envelope);
    }
  }
  const TPattern& p1 = *m->Patterns[1];
  EXPECT_EQ(p1.Length, 1);
  EXPECT_EQ(p1.Items[0].Channel[0], WithSpeed(MakeCell(34, 3), 9));
  EXPECT_EQ(p1.Items[0].Channel[1], MakeCell(kNoNote, 0, 15, 2));
}

TEST(PsmImport, OrnamentsInOrderOfUse) {
  const auto m = Convert(MainImage());
  ASSERT_NE(m->Ornaments[1], nullptr);
  const TOrnament& a = *m->Ornaments[1];  // format ornament 2, no loop: a 0 is added
  EXPECT_EQ(a.Length, 5);
  EXPECT_EQ(a.Loop, 4);
  EXPECT_EQ((std::vector<int>(a.Items.begin(), a.Items.begin() + 5)),
            (std::vector<int>{1, 2, 3, -4, 0}));
  ASSERT_NE(m->Ornaments[2], nullptr);
  const TOrnament& b = *m->Ornaments[2];  // format ornament 5, loop from 1
  EXPECT_EQ(b.Length, 3);
  EXPECT_EQ(b.Loop, 1);
  EXPECT_EQ((std::vector<int>(b.Items.begin(), b.Items.begin() + 3)), (std::vector<int>{5, 6, 7}));
  EXPECT_EQ(m->Ornaments[3], nullptr);
}

TSampleTick Tick(int shift, int amp, bool tone, bool noise, int noiseShift, bool env = false) {
  TSampleTick t;
  t.ToneShift = static_cast<int16_t>(shift);
  t.ToneAccumulate = true;
  t.Amplitude = static_cast<uint8_t>(amp);
  t.ToneOn = tone;
  t.NoiseOn = noise;
  t.EnvNoiseShift = static_cast<int8_t>(noiseShift);
  t.EnvelopeOn = env;
  return t;
}

TEST(PsmImport, OneFormatSamplePerVolumeUnderTheEnvelope) {
  const auto m = Convert(MainImage());
  const TSampleTick t0 = Tick(-1, 9, true, true, 5), t1 = Tick(0x300, 11, false, true, -1),
                    t2 = Tick(5, 12, true, false, 0), t3 = Tick(0, 13, true, true, 0);

  // Without the envelope, step +1: one block and an amplitude slide up on its first tick.
  ASSERT_NE(m->Samples[2], nullptr);
  const TSample& plain = *m->Samples[2];
  EXPECT_EQ(plain.Length, 7);
  EXPECT_EQ(plain.Loop, 4);
  TSampleTick slide = t1;
  slide.AmplitudeSlide = slide.AmplitudeSlideUp = true;
  const std::vector<TSampleTick> want = {t0, t1, t2, t3, slide, t2, t3};
  EXPECT_EQ(std::vector<TSampleTick>(plain.Items.begin(), plain.Items.begin() + 7), want);

  // Under the envelope at volume 2: unrolled to 64 ticks in blocks of 3, each 1 louder; then
  // amplitude + 16 + 2 - 15, 16 or more playing the envelope.
  ASSERT_NE(m->Samples[1], nullptr);
  const TSample& env = *m->Samples[1];
  EXPECT_EQ(env.Length, 64);
  EXPECT_EQ(env.Loop, 61);
  std::vector<int> amps;
  std::vector<bool> envOn;
  for (int i = 0; i < 8; ++i) {
    amps.push_back(env.Items[i].Amplitude);
    envOn.push_back(env.Items[i].EnvelopeOn);
  }
  EXPECT_EQ(amps, (std::vector<int>{12, 14, 15, 15, 15, 15, 15, 15}));
  EXPECT_EQ(envOn, (std::vector<bool>{false, false, false, true, false, true, true, true}));
  EXPECT_EQ(env.Items[61].ToneShift, 0x300);
  EXPECT_FALSE(env.Items[61].ToneOn);
  EXPECT_FALSE(env.Items[61].AmplitudeSlide);

  // Without a loop, a silent tick is added and looped.
  ASSERT_NE(m->Samples[3], nullptr);
  const TSample& once = *m->Samples[3];
  EXPECT_EQ(once.Length, 2);
  EXPECT_EQ(once.Loop, 1);
  EXPECT_EQ(once.Items[0], Tick(2, 15, true, true, 0));
  EXPECT_EQ(once.Items[1], TSampleTick{});
  EXPECT_EQ(m->Samples[4], nullptr);
}

// One pattern that plays format sample 0 on channel C, under the envelope at a volume or not.
Image OneSample(int h0, int h1, const std::vector<int>& amplitudes, int envelopeVolume) {
  Image img = Header("", {0, 0, 0xFF});
  img.Word(kSampleTable, 0x200);
  PatternRecord(img, 0, 3, 0x400, 0x400, 0x480);
  img.Bytes(0x400, {0x90});
  std::vector<int> c = {0xB8};
  if (envelopeVolume > 0) c.insert(c.end(), {0xA1, 0x90 + envelopeVolume});
  c.insert(c.end(), {0x61, 0x00, 0xFF});
  img.Bytes(0x480, c);
  img.Bytes(0x200, {h0, h1});
  for (size_t i = 0; i < amplitudes.size(); ++i)
    img.Bytes(0x202 + 3 * i, {amplitudes[i], 0x00, 0x00});
  return img;
}

TEST(PsmImport, SampleLoopUnrolling) {
  struct Case {
    const char* name;
    int h0, h1;
    std::vector<int> amps;
    int volume;
    int length, loop;
    std::vector<int> heard;  // amplitudes of the first ticks
    int envelopeFrom;        // first tick playing the envelope, -1 = none
  };
  const Case cases[] = {
      {"step 0 keeps the loop", 0x02, 0x21, {1, 2, 3}, 0, 3, 1, {1, 2, 3}, -1},
      {"step -2 twice a block, held at 0",
       0x61,
       0x41,
       {9, 5},
       0,
       64,
       62,
       {9, 5, 3, 3, 1, 1, 0, 0},
       -1},
      {"step -1 under the envelope at volume 12",
       0x21,
       0x21,
       {15, 15},
       12,
       64,
       63,
       {15, 15, 15, 15},
       0},
      {"loop start past the last tick", 0x41, 0x25, {4, 5}, 0, 2, 1, {4, 5}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = Convert(OneSample(c.h0, c.h1, c.amps, c.volume));
    ASSERT_NE(m->Samples[1], nullptr);
    const TSample& s = *m->Samples[1];
    EXPECT_EQ(s.Length, c.length);
    EXPECT_EQ(s.Loop, c.loop);
    for (size_t i = 0; i < c.heard.size(); ++i) EXPECT_EQ(s.Items[i].Amplitude, c.heard[i]) << i;
    for (int i = 0; i < s.Length; ++i) {
      EXPECT_FALSE(s.Items[i].AmplitudeSlide) << i;
      if (c.envelopeFrom < 0) {
        EXPECT_FALSE(s.Items[i].EnvelopeOn) << i;
      }
    }
  }
  // Step -1 under the envelope, volume 12: ticks 31 - (j - 1) while building, then - 3; the
  // envelope plays while that is 16 or more, and the amplitude falls to 0 below that.
  const auto m = Convert(OneSample(0x21, 0x21, {15, 15}, 12));
  const TSample& s = *m->Samples[1];
  EXPECT_TRUE(s.Items[13].EnvelopeOn);
  EXPECT_EQ(s.Items[13].Amplitude, 15);
  EXPECT_FALSE(s.Items[14].EnvelopeOn);
  EXPECT_EQ(s.Items[14].Amplitude, 15);
  EXPECT_EQ(s.Items[15].Amplitude, 14);
  EXPECT_EQ(s.Items[29].Amplitude, 0);
  EXPECT_EQ(s.Items[63].Amplitude, 0);
}

TEST(PsmImport, ThirtyOneSamplesThenNumbersAreShared) {
  // Channel C, one group a line: samples 0..13 without the envelope (numbers 1..14), sample 0
  // under the envelope at volumes 1..15 (15..29), sample 1 at volumes 1 and 2 (30, 31). Then
  // new pairs: (14, 3), (1, 5), and the known (0, 4).
  Image img = Header("", {0, 0, 0xFF});
  for (int p = 0; p < 15; ++p) img.Word(kSampleTable + 2 * p, 0x200);
  img.Bytes(0x200, {0x00, 0x00, 0x05, 0x00, 0x00});  // one tick of amplitude 5, no loop
  PatternRecord(img, 0, 3, 0x400, 0x400, 0x480);
  img.Bytes(0x400, std::vector<int>(40, 0x90));
  std::vector<int> c = {0xB8};
  for (int p = 0; p < 14; ++p) c.insert(c.end(), {0x61 + p, 0x00});
  c.insert(c.end(), {0xA1, 0x91, 0x61, 0x00});
  for (int v = 2; v <= 15; ++v) c.insert(c.end(), {0x90 + v, 0x00});
  c.insert(c.end(), {0x91, 0x62, 0x00, 0x92, 0x00});
  c.insert(c.end(), {0x93, 0x6F, 0x00, 0x95, 0x62, 0x00, 0x94, 0x61, 0x00, 0xFF});
  img.Bytes(0x480, c);
  const auto m = Convert(img);
  const TPattern& p = *m->Patterns[0];
  ASSERT_EQ(p.Length, 34);
  std::vector<int> numbers;
  for (int l = 0; l < 34; ++l) numbers.push_back(p.Items[l].Channel[2].Sample);
  std::vector<int> want;
  for (int n = 1; n <= 31; ++n) want.push_back(n);
  // (14, 3): sample 14 has no numbered pair; (1, 5): sample 1's highest key, 2; (0, 4): 18.
  want.insert(want.end(), {0, 31, 18});
  EXPECT_EQ(numbers, want);
  // Number 31 is built for volume 2 only: 5 + 16 + 2 - 15.
  ASSERT_NE(m->Samples[31], nullptr);
  EXPECT_EQ(m->Samples[31]->Items[0].Amplitude, 8);
  EXPECT_EQ(m->Samples[14]->Items[0].Amplitude, 5);
}

TEST(PsmImport, TextForms) {
  struct Case {
    std::string text, title, author;
  };
  const std::string twenty = "Twenty characters!!!";
  const Case cases[] = {
      {std::string("psm1\0", 5) + twenty, twenty, ""},
      {std::string("psm1\0", 5), "", ""},
      {std::string("  Plain title \0\0", 16), "Plain title", ""},
      {kName, "Pro Sound Maker test song title!", "Composer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Image img = Header(c.text, {0, 0, 0xFF});
    PatternRecord(img, 0, 3, 0x400, 0x400, 0x400);
    img.Bytes(0x400, {0xFF});
    const auto m = Convert(img);
    EXPECT_EQ(m->Title, c.title);
    EXPECT_EQ(m->Author, c.author);
  }
}

TEST(PsmImport, RepeatCodeAndNoteWrap) {
  Image img = Header("", {0, 0, 0xFF, 0xFF});
  PatternRecord(img, 0, 3, 0x400, 0x440, 0x480);
  // A: repeat at 0x05F9 for two groups, then on after the code. Steps 16, 17, 32, 33 from 48.
  img.Bytes(0x400, {0xF9, 0x05, 2, 0x20, 0x21});
  img.Bytes(0x5F9, {0x10, 0x11, 0x12});
  img.Bytes(0x440, {0x90, 0x90, 0x90, 0x05});
  img.Bytes(0x480, {0xB8, 0x90, 0x90, 0x90, 0x90, 0xFF});
  const auto m = Convert(img);
  EXPECT_EQ(m->Positions.Loop, 0);
  const TPattern& p = *m->Patterns[0];
  ASSERT_EQ(p.Length, 4);
  std::vector<int> notes;
  for (int l = 0; l < 4; ++l) notes.push_back(p.Items[l].Channel[0].Note);
  // 48 - 16 = 32; 32 - 17 = 15; 15 - 32 = -17 wraps to 79; 79 - 33 = 46; each played + 2.
  EXPECT_EQ(notes, (std::vector<int>{34, 17, 81, 48}));
  // B's line count is still the default of one line per group: its fourth group is on line 3.
  EXPECT_EQ(p.Items[3].Channel[1], MakeCell(45));
}

TEST(PsmImport, NoteEnvelopeOfARunningNoteBelowZero) {
  // Transposition -128 and step 48: -128 + 96 = -32, played as note 0; the period index stops
  // at the table's first entry.
  Image img = Header("", {0, 0x80, 0xFF, 0xFF});
  PatternRecord(img, 0, 3, 0x400, 0x400, 0x480);
  img.Bytes(0x400, {0x90, 0x90});
  img.Bytes(0x480, {0xB8, 0xA1, 0x30, 0xFF});
  const auto m = Convert(img);
  const TPatternLine& line = m->Patterns[0]->Items[0];
  EXPECT_EQ(line.Channel[2], MakeCell(0, 0, 8, 0, 15));
  EXPECT_EQ(line.Envelope, 214);
}

TEST(PsmImport, EightySixthPatternEndsThePositions) {
  std::vector<int> positions;
  for (int k = 0; k < 87; ++k) positions.insert(positions.end(), {k, 0});
  positions.insert(positions.end(), {0xFF, 200});
  Image img = Header("", positions);
  img.Word(kSampleTable, 0x900);
  for (int k = 0; k < 87; ++k) PatternRecord(img, k, 3, 0x800, 0x800, 0x810);
  img.Bytes(0x800, {0x61, 0x00});
  img.Bytes(0x810, {0x90, 0xFF});
  img.Bytes(0x900, {0x00, 0x00, 0x0F, 0x00, 0x00});
  const auto m = Convert(img);
  EXPECT_EQ(m->Positions.Length, kMaxPatterns);
  EXPECT_EQ(m->Positions.Loop, kMaxPatterns - 1);
  EXPECT_EQ(m->Positions.Value[84], 84);
  EXPECT_NE(m->Patterns[84], nullptr);
  EXPECT_NE(m->Samples[1], nullptr);  // the kept patterns keep their sample
}

TEST(PsmImport, DamagedFilesNeverBreakTheModule) {
  int converted = 0;
  importd::ForEachDamagedCopy(MainImage().File(), 3000, 2024, [&](const uint8_t* d, size_t n) {
    auto m = NewModule();
    if (!ImportPSM(d, n, *m)) return;
    ++converted;
    ASSERT_EQ(importd::RangeFault(*m), "") << "size " << n;
  });
  EXPECT_GT(converted, 1000);
  EXPECT_FALSE(ImportPSM(MainImage().Data(), 7, *NewModule()));
}

TEST(PsmImport, ConvertedModulePlays) {
  const auto img = MainImage();
  auto m = test_support::LoadThroughFile(img.Data(), img.Size(), ".psm");
  ASSERT_TRUE(m);
  test_support::PlayRig rig({m.get()});
  ASSERT_TRUE(rig.Start());
  TRegisters r = rig.Step();  // line 0
  EXPECT_EQ(r.ToneA, NoteToTone(1, 50) - 1);
  EXPECT_EQ(r.AmplitudeA, 9);
  EXPECT_EQ(r.ToneB, NoteToTone(1, 12) - 1);
  EXPECT_EQ(r.AmplitudeB, 12);
  EXPECT_EQ(r.EnvShape, 10);
  EXPECT_EQ(r.Envelope, 119);
  EXPECT_EQ(r.AmplitudeC, 0);
  r = rig.Step();  // tick 1: shift 0x300 accumulated on -1, tone of A off, noise -1
  EXPECT_EQ(r.ToneA, NoteToTone(1, 50) + 0x2FF);
  EXPECT_EQ(r.AmplitudeA, 11);
  EXPECT_EQ(r.Mixer & 0x01, 0x01);
  EXPECT_EQ(r.Noise, 31);
  EXPECT_EQ(r.AmplitudeB, 14);
  rig.Step();
  EXPECT_EQ(rig.Step().AmplitudeB, 16 + 15);  // tick 3 of B plays the envelope
  r = rig.Step();                             // line 1 after 4 interrupts
  EXPECT_EQ(r.ToneA, NoteToTone(1, 48) - 1);
  EXPECT_EQ(r.AmplitudeB, kVolumeTable[2][15]);  // envelope off, volume 2 again
}

}  // namespace
}  // namespace nebrix
