#include "formats/gtr_import.h"

#include <gtest/gtest.h>

#include <vector>

#include "formats/import_d_image.h"
#include "model/note_tables.h"
#include "support/load_through_file.h"
#include "support/module_builder.h"

namespace nebrix {
namespace {

using importd::Image;
using test_support::MakeCell;

constexpr int kPatternA = 0x400, kPatternB = 0x420, kPatternC = 0x440;

// A module of three patterns: positions 0, 12 (pattern 2), 31 (pattern 5), 0 with loop 1;
// sample 1 (10 ticks looping from 2), ornament 1 (0, 12, -12 looping from 1).
Image MainImage(int mode = 0) {
  Image img;
  img.Byte(0, 3).Byte(4, mode).Text(7, "Global test").Text(18, std::string(21, ' '));
  img.Word(39, 0x200).Word(41, 0x300);  // samples 1 and 2; 2 is never used
  img.Word(71, 0x280);
  img.Word(101, kPatternA).Word(103, kPatternB).Word(105, kPatternC);
  img.Word(113, 0x460).Word(115, 0x470).Word(117, 0x470);  // pattern 2
  img.Word(131, 0x460).Word(133, 0x470).Word(135, 0x470);  // pattern 5
  img.Bytes(293, {4, 1, 0, 12, 31, 0});

  img.Bytes(kPatternA, {0x60, 0x71, 0xE5, 0x83, 0x24, 0xC0, 0x20, 0x10, 0xFF});
  img.Bytes(kPatternB, {0xE0, 0x10, 0x85, 0xD0});
  img.Bytes(kPatternC, {0x81, 0xD0, 0xCF, 0x40, 0x8F, 0x05});
  img.Bytes(0x460, {0x30, 0xFF});
  img.Bytes(0x470, {0xD0});

  img.Bytes(0x200, {8, 40});
  img.Bytes(0x202, {0xFF, 0x00, 0x10, 0x00});  // amplitude 15 (upper bits not read), shift 16
  img.Bytes(0x206, {0xFE, 0x1F, 0xF0, 0xFF});  // noise -1, shift -16
  img.Bytes(0x20A, {0x0D, 0x45, 0x00, 0x00});  // noise off: its value is not taken
  img.Bytes(0x20E, {0x0C, 0x20, 0x00, 0x00});  // tone off
  img.Bytes(0x212, {0x0B, 0x90, 0x00, 0x01});  // envelope, noise -16, shift 256
  for (int k = 5; k < 10; ++k) img.Bytes(0x202 + 4 * k, {0x05, 0x60, 0, 0});
  img.Bytes(0x280, {1, 3, 0, 12, 0xF4});
  img.Bytes(0x300, {0, 4, 0x0F, 0, 0, 0});
  return img;
}

std::unique_ptr<TModule> Convert(const Image& img) {
  auto m = NewModule();
  EXPECT_TRUE(ImportGTR(img.Data(), img.Size(), *m));
  return m;
}

TEST(GtrImport, HeaderPositionsAndPatterns) {
  const auto m = Convert(MainImage());
  EXPECT_EQ(m->Title, "Global test");
  EXPECT_EQ(m->Author, "");
  EXPECT_EQ(m->NoteTable, 1);
  EXPECT_EQ(m->Speed, 3);
  EXPECT_EQ(m->Positions.Length, 4);
  EXPECT_EQ(m->Positions.Loop, 1);
  EXPECT_EQ((std::vector<int>(m->Positions.Value.begin(), m->Positions.Value.begin() + 4)),
            (std::vector<int>{0, 2, 5, 0}));
  for (int absent : {1, 3, 4, 6}) EXPECT_EQ(m->Patterns[absent], nullptr) << absent;
  ASSERT_NE(m->Patterns[5], nullptr);
  EXPECT_EQ(m->Patterns[5]->Items[0].Channel[0], MakeCell(48));

  const TPattern& p = *m->Patterns[0];
  ASSERT_EQ(p.Length, 5);
  const TChannelLine empty;
  struct Row {
    TChannelLine a, b, c;
    uint16_t envelope;
  };
  const Row rows[5] = {
      {MakeCell(36, 1, 15, 1, 5), MakeCell(kSoundOff), empty, 0},
      {empty, MakeCell(16), empty, 0},
      {empty, empty, MakeCell(5, 0, 7, 0), 64},
      {empty, empty, empty, 0},
      {MakeCell(16, 0, 9, 1), empty, empty, 32},
  };
  for (int l = 0; l < 5; ++l) {
    SCOPED_TRACE(l);
    EXPECT_EQ(p.Items[l].Channel[0], rows[l].a);
    EXPECT_EQ(p.Items[l].Channel[1], rows[l].b);
    EXPECT_EQ(p.Items[l].Channel[2], rows[l].c);
    EXPECT_EQ(p.Items[l].Envelope, rows[l].envelope);
  }
  ASSERT_NE(m->Patterns[2], nullptr);
  EXPECT_EQ(m->Patterns[2]->Length, 1);
  EXPECT_EQ(m->Patterns[2]->Items[0].Channel[0], MakeCell(48));
}

TEST(GtrImport, SamplesAndOrnamentsThatPatternsName) {
  const auto m = Convert(MainImage());
  ASSERT_NE(m->Samples[1], nullptr);
  EXPECT_EQ(m->Samples[2], nullptr);  // in the table, but no pattern names it
  const TSample& s = *m->Samples[1];
  EXPECT_EQ(s.Length, 10);  // length byte 40
  EXPECT_EQ(s.Loop, 2);     // loop byte 8
  EXPECT_TRUE(s.Enabled);

  auto tick = [](int shift, int amp, bool env, bool tone, bool noise, int noiseShift) {
    TSampleTick t;
    t.ToneShift = static_cast<int16_t>(shift);
    t.Amplitude = static_cast<uint8_t>(amp);
    t.EnvelopeOn = env;
    t.ToneOn = tone;
    t.NoiseOn = noise;
    t.EnvNoiseShift = static_cast<int8_t>(noiseShift);
    return t;
  };
  EXPECT_EQ(s.Items[0], tick(16, 15, false, true, true, 0));
  EXPECT_EQ(s.Items[1], tick(-16, 14, false, true, true, -1));
  EXPECT_EQ(s.Items[2], tick(0, 13, false, true, false, 0));
  EXPECT_EQ(s.Items[3], tick(0, 12, false, false, true, 0));
  EXPECT_EQ(s.Items[4], tick(256, 11, true, true, true, -16));
  EXPECT_EQ(s.Items[9], tick(0, 5, false, false, false, 0));

  ASSERT_NE(m->Ornaments[1], nullptr);
  const TOrnament& o = *m->Ornaments[1];
  EXPECT_EQ(o.Length, 3);
  EXPECT_EQ(o.Loop, 1);
  EXPECT_EQ((std::vector<int>{o.Items[0], o.Items[1], o.Items[2]}), (std::vector<int>{0, 12, -12}));
  EXPECT_EQ(m->Ornaments[0], nullptr);
  EXPECT_EQ(m->Ornaments[2], nullptr);
}

// One pattern whose channel A stream is the given bytes; B and C end every group at once.
Image OneStream(const std::vector<int>& a, int mode) {
  Image img;
  img.Byte(0, 6).Byte(4, mode);
  img.Word(101, 0x400).Word(103, 0x500).Word(105, 0x500);
  img.Bytes(293, {1, 0, 0});
  img.Bytes(0x400, a);
  img.Bytes(0x500, std::vector<int>(300, 0xD0));
  return img;
}

TEST(GtrImport, GroupBytesAndTheModeByte) {
  struct Case {
    const char* name;
    int mode;
    std::vector<int> stream;
    std::vector<TChannelLine> cells;  // channel A, lines 0.. (the pattern length)
    std::vector<uint16_t> periods;
  };
  const TChannelLine e;
  const Case cases[] = {
      {"sound off ends the group",
       0,
       {0xE0, 0x10, 0xFF},
       {MakeCell(kSoundOff), MakeCell(16)},
       {0, 0}},
      {"mode 16: the note overwrites the sound off", 16, {0xE0, 0x10, 0xFF}, {MakeCell(16)}, {0}},
      {"empty lines after a note",
       0,
       {0x83, 0x24, 0x30, 0xFF},
       {MakeCell(36), e, e, e, MakeCell(48)},
       {0, 0, 0, 0, 0}},
      {"shape 0 becomes 9", 0, {0xC0, 0x20, 0xD0, 0xFF}, {MakeCell(kNoNote, 0, 9)}, {32}},
      {"shape 15 becomes 7", 0, {0xCF, 0x40, 0xD0, 0xFF}, {MakeCell(kNoNote, 0, 7)}, {64}},
      {"an ornament switches the envelope off",
       0,
       {0xC2, 0x30, 0x10, 0x73, 0x11, 0xFF},
       {MakeCell(16, 0, 2), MakeCell(17, 0, 15, 3)},
       {0x30, 0}},
      {"mode 16: the envelope runs on under an ornament, with its period",
       16,
       {0xC2, 0x30, 0x10, 0x73, 0x11, 0xFF},
       {MakeCell(16, 0, 2), MakeCell(17, 0, 2, 3)},
       {0x30, 0x30}},
      {"mode 16: ornament without an envelope",
       16,
       {0x73, 0x11, 0xFF},
       {MakeCell(17, 0, 15, 3)},
       {0}},
      {"the ornament stays for the next envelope",
       0,
       {0x72, 0xD0, 0xC4, 0x05, 0x11, 0xFF},
       {MakeCell(kNoNote, 0, 15, 2), MakeCell(17, 0, 4, 2)},
       {0, 5}},
      {"volume, sample, ignored bytes",
       0,
       {0xF3, 0xEF, 0x6F, 0x02, 0xFF},
       {MakeCell(2, 16, 0, 0, 15)},
       {0}},
      {"end of pattern at once", 0, {0xFF}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto m = Convert(OneStream(c.stream, c.mode));
    const TPattern& p = *m->Patterns[0];
    ASSERT_EQ(p.Length, static_cast<int>(c.cells.size()));
    for (size_t l = 0; l < c.cells.size(); ++l) {
      EXPECT_EQ(p.Items[l].Channel[0], c.cells[l]) << "line " << l;
      EXPECT_EQ(p.Items[l].Envelope, c.periods[l]) << "line " << l;
    }
  }
}

TEST(GtrImport, PatternOf256LinesAndCutStreams) {
  // Channel A never ends its pattern: it fills 256 lines.
  auto m = Convert(OneStream(std::vector<int>(256, 0xD0), 0));
  EXPECT_EQ(m->Patterns[0]->Length, 256);

  // A stream cut by the end of the file ends the pattern on channel A, keeping the half group.
  Image img = OneStream({0x30, 0xE7}, 0);
  img.SetSize(0x402);
  m = Convert(img);
  EXPECT_EQ(m->Patterns[0]->Length, 2);
  EXPECT_EQ(m->Patterns[0]->Items[1].Channel[0], MakeCell(kNoNote, 0, 0, 0, 7));

  // A header cut short fails; positions past the end of the file are dropped.
  EXPECT_FALSE(ImportGTR(img.Data(), 294, *NewModule()));
  Image pos = MainImage();
  pos.SetSize(297);  // the third and fourth position bytes are missing
  auto cut = NewModule();
  ASSERT_TRUE(ImportGTR(pos.Data(), pos.Size(), *cut));
  EXPECT_EQ(cut->Positions.Length, 2);
  EXPECT_EQ(cut->Positions.Loop, 1);
}

TEST(GtrImport, SampleAndOrnamentRangesForThePlayer) {
  Image img = MainImage();
  img.Bytes(0x200, {200, 20});  // loop beyond the 5 ticks
  img.Bytes(0x280, {9, 0});     // an ornament of no values
  const auto m = Convert(img);
  EXPECT_EQ(m->Samples[1]->Length, 5);
  EXPECT_EQ(m->Samples[1]->Loop, 4);
  EXPECT_EQ(m->Ornaments[1]->Length, 1);
  EXPECT_EQ(m->Ornaments[1]->Loop, 0);
  EXPECT_EQ(m->Ornaments[1]->Items[0], 0);

  Image loop = MainImage();
  loop.Byte(294, 7);  // loop position beyond the four positions
  EXPECT_EQ(Convert(loop)->Positions.Loop, 3);
}

TEST(GtrImport, DamagedFilesNeverBreakTheModule) {
  int converted = 0;
  importd::ForEachDamagedCopy(MainImage(16).File(), 3000, 1913, [&](const uint8_t* d, size_t n) {
    auto m = NewModule();
    if (!ImportGTR(d, n, *m)) return;
    ++converted;
    ASSERT_EQ(importd::RangeFault(*m), "") << "size " << n;
  });
  EXPECT_GT(converted, 1000);
}

TEST(GtrImport, ConvertedModulePlays) {
  const auto img = MainImage();
  auto m = test_support::LoadThroughFile(img.Data(), img.Size(), ".gtr");
  ASSERT_TRUE(m);
  test_support::PlayRig rig({m.get()});
  ASSERT_TRUE(rig.Start());
  // Line 0: note 36, sample 1, ornament 1, volume 5 on A; sound off on B.
  TRegisters r = rig.Step();
  EXPECT_EQ(r.ToneA, NoteToTone(1, 36) + 16);
  EXPECT_EQ(r.AmplitudeA, kVolumeTable[5][15]);
  EXPECT_EQ(r.AmplitudeB, 0);
  r = rig.Step();  // tick 1: ornament +12, shift -16, noise shift -1
  EXPECT_EQ(r.ToneA, NoteToTone(1, 48) - 16);
  EXPECT_EQ(r.AmplitudeA, kVolumeTable[5][14]);
  EXPECT_EQ(r.Noise, 31);
  EXPECT_EQ(r.Mixer & 0x09, 0);  // tone and noise of A on
  r = rig.Step();                // tick 2: ornament -12, noise off
  EXPECT_EQ(r.ToneA, NoteToTone(1, 24));
  EXPECT_EQ(r.Mixer & 0x08, 0x08);
  r = rig.Step();  // line 1 at speed 3: note 16 on B with the default sample 1
  EXPECT_EQ(r.ToneB, NoteToTone(1, 16) + 16);
  EXPECT_EQ(r.AmplitudeB, 15);
  rig.Run(2);
  r = rig.Step();  // line 2: envelope shape 7, period 64 on C
  EXPECT_EQ(r.EnvShape, 7);
  EXPECT_EQ(r.Envelope, 64);
  EXPECT_EQ(r.ToneC, NoteToTone(1, 5) + 16);
  rig.Run(3);
  EXPECT_EQ(rig.Step().AmplitudeC, 16 + 11);  // C's tick 4 uses the envelope
}

}  // namespace
}  // namespace nebrix
