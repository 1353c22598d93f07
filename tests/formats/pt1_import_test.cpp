#include "formats/pt1_import.h"

#include <gtest/gtest.h>

#include "import_b_image.h"
#include "model/note_tables.h"
#include "player/player.h"
#include "support/load_through_file.h"

namespace nebrix {
namespace {

using import_b::Image;

constexpr size_t kPatternTable = 0x100;

TChannelLine Cell(int note, int sample = 0, int ornament = 0, int volume = 0, int envelope = 0,
                  int command = 0, int delay = 0, int parameter = 0) {
  return TChannelLine{static_cast<int8_t>(note),      static_cast<uint8_t>(sample),
                      static_cast<uint8_t>(ornament), static_cast<uint8_t>(volume),
                      static_cast<uint8_t>(envelope), static_cast<uint8_t>(command),
                      static_cast<uint8_t>(delay),    static_cast<uint8_t>(parameter)};
}

void SetSample(Image& im, int n, uint16_t at) {
  im.Word(3 + 2 * (n - 1), at);
}
void SetOrnament(Image& im, int n, uint16_t at) {
  im.Word(35 + 2 * n, at);
}
void SetPattern(Image& im, int n, uint16_t a, uint16_t b, uint16_t c) {
  im.Word(kPatternTable + 6 * n, a)
      .Word(kPatternTable + 6 * n + 2, b)
      .Word(kPatternTable + 6 * n + 4, c);
}

// Speed 4, positions 0, 1, 0 looping to 1, two patterns, samples 1, 2 and 4 named, ornaments 3
// and 15 named.
Image SmallModule() {
  Image im;
  im.Bytes(0, {4, 3, 1});
  im.Word(67, kPatternTable);
  im.Text(69, "MY SONG                       ");  // 30 bytes
  im.Bytes(99, {0, 1, 0});
  SetPattern(im, 0, 0x200, 0x220, 0x240);
  SetPattern(im, 1, 0x260, 0x280, 0x2A0);

  // Pattern 0, channel A: sample 2, ornament 3, volume 4, speed 3, note 24; then one empty line
  // after each group: envelope 3 with period 0x1234 and note 25; sound off; end after line 4.
  im.Bytes(0x200, {0x61, 0x73, 0xA5, 0x94, 0x18, 0xB2, 0x84, 0x34, 0x12, 0x19, 0x80, 0xFF});
  // Channel B: volume 1 without a note; volume 15, sample 1, note 12; envelope off with speed 0;
  // then 15 empty lines.
  im.Bytes(0x220, {0xA1, 0x90, 0xB0, 0x60, 0x0C, 0x81, 0x91, 0x90, 0xC0, 0x90});
  // Channel C: ornament 15 while no sample is current; then 77 empty lines after ornament 0,
  // sample 2 and note 1.
  im.Bytes(0x240, {0x7F, 0x90, 0xFE, 0x70, 0x61, 0x01});

  // Pattern 1: channel A plays note 10 with sample 4 (ornament 3 still current) and ends.
  im.Bytes(0x260, {0x63, 0x0A, 0xFF});
  im.Bytes(0x280, {0xA2, 0x90});
  im.Bytes(0x2A0, {0x90});

  SetSample(im, 1, 0x380);
  im.Bytes(0x380, {1, 0, 0x0F, 0x00, 0x00});
  SetSample(im, 2, 0x300);
  im.Bytes(0x300, {20, 4});
  im.Bytes(0x302, {0x3F, 0x25, 0x10, 0x1A, 0xDC, 0x02, 0x00, 0x3F, 0x00});
  im.Byte(0x302 + 3 * 20 - 1, 0);
  SetSample(im, 3, 0x380);  // a valid record, but no group names sample 3
  SetSample(im, 4, 0x3C0);
  im.Bytes(0x3C0, {65, 0});

  SetOrnament(im, 3, 0x400);
  im.Bytes(0x400, {0, 12, 0xF4});
  im.Byte(0x400 + 19, 7);
  SetOrnament(im, 15, 0x420);
  im.Bytes(0x420, {1, 2});
  im.Byte(0x420 + 31, 0xFF);
  return im;
}

std::unique_ptr<TModule> Convert(const Image& im, bool expected = true) {
  auto m = NewModule();
  EXPECT_EQ(ImportPT1(im.data(), im.size(), *m), expected);
  return m;
}

TEST(Pt1Import, HeaderAndPositions) {
  auto m = Convert(SmallModule());
  EXPECT_EQ(m->Title, "MY SONG");
  EXPECT_EQ(m->Author, "");
  EXPECT_EQ(m->NoteTable, 1);
  EXPECT_EQ(m->Speed, 4);
  EXPECT_EQ(m->Positions.Length, 3);
  EXPECT_EQ(m->Positions.Loop, 1);
  EXPECT_EQ(m->Positions.Value[0], 0);
  EXPECT_EQ(m->Positions.Value[1], 1);
  EXPECT_EQ(m->Positions.Value[2], 0);
  for (int p = 2; p < kMaxPatterns; ++p) EXPECT_EQ(m->Patterns[p], nullptr);
}

TEST(Pt1Import, PatternCellsAndEmptyLines) {
  auto m = Convert(SmallModule());
  const TPattern& p = *m->Patterns[0];
  EXPECT_EQ(p.Length, 5);
  const auto& it = p.Items;
  EXPECT_EQ(it[0].Channel[0], Cell(24, 2, 3, 4, 15, 11, 0, 3));
  EXPECT_EQ(it[0].Channel[1], Cell(kNoNote, 0, 0, 1));
  EXPECT_EQ(it[0].Channel[2], Cell(kNoNote, 0, 15, 0, 15));
  EXPECT_EQ(it[1].Channel[0], Cell(25, 0, 3, 0, 3));
  EXPECT_EQ(it[1].Envelope, 0x1234);
  EXPECT_EQ(it[1].Channel[1], Cell(12, 1, 0, 15));
  EXPECT_EQ(it[1].Channel[2], Cell(1, 2, 0, 0, 15));
  EXPECT_EQ(it[2].Channel[0], Cell(kNoNote));
  EXPECT_EQ(it[2].Channel[1], Cell(kNoNote, 0, 0, 0, 15, 11, 0, 0));
  EXPECT_EQ(it[2].Channel[2], Cell(kNoNote));
  EXPECT_EQ(it[3].Channel[0], Cell(kSoundOff));
  EXPECT_EQ(it[3].Channel[1], Cell(kNoNote));
  EXPECT_EQ(it[4], EmptyLine());
  EXPECT_EQ(it[0].Envelope, 0);

  const TPattern& q = *m->Patterns[1];
  EXPECT_EQ(q.Length, 1);
  EXPECT_EQ(q.Items[0].Channel[0], Cell(10, 4));
  EXPECT_EQ(q.Items[0].Channel[1], Cell(kNoNote, 0, 0, 1));
}

TEST(Pt1Import, SamplesTakeTheirBitsAndOnlyNamedOnesExist) {
  auto m = Convert(SmallModule());
  ASSERT_NE(m->Samples[2], nullptr);
  const TSample& s = *m->Samples[2];
  EXPECT_EQ(s.Length, 20);
  EXPECT_EQ(s.Loop, 4);
  EXPECT_TRUE(s.Enabled);
  TSampleTick t0{};
  t0.ToneShift = 0x310;
  t0.Amplitude = 15;
  t0.NoiseOn = true;
  t0.EnvNoiseShift = 5;
  t0.ToneOn = true;
  t0.EnvelopeOn = true;
  EXPECT_EQ(s.Items[0], t0);
  TSampleTick t1{};
  t1.ToneShift = -0x102;
  t1.Amplitude = 10;
  t1.EnvelopeOn = true;  // noise value 0x1C is not taken with the noise off
  EXPECT_EQ(s.Items[1], t1);
  EXPECT_EQ(s.Items[2].EnvNoiseShift, -1);
  EXPECT_TRUE(s.Items[2].NoiseOn);
  EXPECT_EQ(s.Items[2].ToneShift, 0);

  ASSERT_NE(m->Samples[1], nullptr);
  EXPECT_EQ(m->Samples[1]->Length, 1);
  EXPECT_EQ(m->Samples[3], nullptr);  // valid record, never named
  EXPECT_EQ(m->Samples[4], nullptr);  // length byte 65; the cell above still names it
}

TEST(Pt1Import, OrnamentsTakeTheLoopOfTheirFirstSample) {
  auto m = Convert(SmallModule());
  // First heard with sample 2 (20 ticks, loop 4); later groups with sample 4 change nothing.
  ASSERT_NE(m->Ornaments[3], nullptr);
  const TOrnament& o = *m->Ornaments[3];
  EXPECT_EQ(o.Length, 20);
  EXPECT_EQ(o.Loop, 4);
  EXPECT_EQ(o.Items[0], 0);
  EXPECT_EQ(o.Items[1], 12);
  EXPECT_EQ(o.Items[2], -12);
  EXPECT_EQ(o.Items[19], 7);
  EXPECT_EQ(o.Items[20], 0);
  // Current only while its channel had no sample.
  ASSERT_NE(m->Ornaments[15], nullptr);
  EXPECT_EQ(m->Ornaments[15]->Length, 32);
  EXPECT_EQ(m->Ornaments[15]->Loop, 0);
  EXPECT_EQ(m->Ornaments[15]->Items[31], -1);
  EXPECT_EQ(m->Ornaments[0], nullptr);
  for (int n : {1, 2, 4, 14}) EXPECT_EQ(m->Ornaments[n], nullptr) << n;
}

TEST(Pt1Import, CurrentSampleCarriesIntoTheNextDecodedPattern) {
  // Pattern 1's channel C names ornament 5 only; its current sample is still 2 from pattern 0.
  Image im = SmallModule();
  im.Bytes(0x2A0, {0x75, 0x90});
  SetOrnament(im, 5, 0x440);
  im.Byte(0x440 + 19, 0);
  auto m = Convert(im);
  ASSERT_NE(m->Ornaments[5], nullptr);
  EXPECT_EQ(m->Ornaments[5]->Length, 20);
  EXPECT_EQ(m->Ornaments[5]->Loop, 4);
}

TEST(Pt1Import, PlaysLikeTheFile) {
  const Image im = SmallModule();
  auto m = test_support::LoadThroughFile(im.data(), im.size(), ".pt1");
  ASSERT_TRUE(m);
  Player player;
  player.SelectChip(m.get(), 1);
  player.SetDelay(m->Speed);
  player.SetPosition(0);
  player.ResetChip(true);
  // Line 0 sets speed 3 on top of the file's 4: lines on interrupts 1 and 4.
  EXPECT_EQ(player.PlayModule(), kPlayNewLine);
  const TRegisters& r = player.Registers[1];
  // Note 24 (958 in table 1) + tone shift 0x310 of sample 2's first tick; ornament offset 0.
  EXPECT_EQ(r.ToneA, 958 + 0x310);
  EXPECT_EQ(r.AmplitudeA, kVolumeTable[4][15]);
  EXPECT_EQ(r.Noise, 5);
  EXPECT_EQ(player.PlayModule(), kPlayInterrupt);
  EXPECT_EQ(player.PlayModule(), kPlayInterrupt);
  EXPECT_EQ(player.PlayModule(), kPlayNewLine);
  EXPECT_EQ(r.Envelope, 0x1234);
  EXPECT_EQ(r.EnvShape, 3);
}

TEST(Pt1Import, LoopPastTheEndGoesToTheLastPosition) {
  Image im = SmallModule();
  im.Byte(2, 7);
  EXPECT_EQ(Convert(im)->Positions.Loop, 2);
}

TEST(Pt1Import, PositionsEndBeforeAPatternTheModuleCannotHold) {
  Image im = SmallModule();
  im.Bytes(99, {1, 85, 0});
  auto m = Convert(im);
  EXPECT_EQ(m->Positions.Length, 1);
  EXPECT_EQ(m->Positions.Value[0], 1);
  EXPECT_EQ(m->Positions.Loop, 0);
  EXPECT_EQ(m->Patterns[0], nullptr);
}

TEST(Pt1Import, PatternLengthComesFromTheEndMarkOrLine256) {
  // Groups on lines 0, 78, 156 and 234 (77 empty lines after each); the end mark that follows
  // is never reached, so the pattern is full. One group less reaches the mark on line 234.
  Image im = SmallModule();
  im.Bytes(0x260, {0xFE, 0x90, 0x90, 0x90, 0x0C, 0xFF});
  auto m = Convert(im);
  EXPECT_EQ(m->Patterns[1]->Length, 256);
  EXPECT_EQ(m->Patterns[1]->Items[234].Channel[0].Note, 12);
  im.Bytes(0x260, {0xFE, 0x90, 0x90, 0x0C, 0xFF});
  EXPECT_EQ(Convert(im)->Patterns[1]->Length, 234);
}

TEST(Pt1Import, TruncatedFiles) {
  const Image full = SmallModule();
  {
    Image im = full;
    im.Truncate(98);  // header cut
    Convert(im, false);
  }
  {
    Image im = full;
    im.Truncate(101);  // third position missing
    Convert(im, false);
  }
  {
    // Channel C of pattern 0 ends in the middle of its line 1 group: the pattern keeps line 0.
    Image im = full;
    im.Truncate(0x244);
    auto m = Convert(im);
    EXPECT_EQ(m->Patterns[0]->Length, 1);
    EXPECT_EQ(m->Patterns[0]->Items[1], EmptyLine());
    EXPECT_EQ(m->Samples[2], nullptr);  // its record lies past the end
  }
}

TEST(Pt1Import, HostileImagesNeverBreakIt) {
  import_b::ShakeImage(SmallModule(), [](const uint8_t* data, size_t size, TModule& m) {
    ImportPT1(data, size, m);
  });
}

}  // namespace
}  // namespace nebrix
