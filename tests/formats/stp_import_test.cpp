#include "formats/stp_import.h"

#include <gtest/gtest.h>

#include <vector>

#include "import_b_image.h"
#include "model/note_tables.h"
#include "player/player.h"
#include "support/load_through_file.h"

namespace nebrix {
namespace {

using import_b::Image;

constexpr size_t kPositions = 0x80;
constexpr size_t kPatternTable = 0x100;
constexpr size_t kOrnamentTable = 0x140;
constexpr size_t kSampleTable = 0x160;

TChannelLine Cell(int note, int sample = 0, int ornament = 0, int volume = 0, int envelope = 0,
                  int command = 0, int delay = 0, int parameter = 0) {
  return TChannelLine{static_cast<int8_t>(note),      static_cast<uint8_t>(sample),
                      static_cast<uint8_t>(ornament), static_cast<uint8_t>(volume),
                      static_cast<uint8_t>(envelope), static_cast<uint8_t>(command),
                      static_cast<uint8_t>(delay),    static_cast<uint8_t>(parameter)};
}

// Header, tables and the positions list (pattern number, transposition) pairs.
Image Skeleton(std::vector<std::pair<int, int>> positions, int loop) {
  Image im;
  im.Byte(0, 5);
  im.Word(1, kPositions).Word(3, kPatternTable).Word(5, kOrnamentTable).Word(7, kSampleTable);
  im.Byte(kPositions, static_cast<uint8_t>(positions.size())).Byte(kPositions + 1, loop);
  size_t at = kPositions + 2;
  for (auto [pattern, transposition] : positions) {
    im.Byte(at, static_cast<uint8_t>(6 * pattern));
    im.Byte(at + 1, static_cast<uint8_t>(transposition));
    at += 2;
  }
  return im;
}

void SetPattern(Image& im, int n, uint16_t a, uint16_t b, uint16_t c) {
  im.Word(kPatternTable + 6 * n, a)
      .Word(kPatternTable + 6 * n + 2, b)
      .Word(kPatternTable + 6 * n + 4, c);
}

// Five positions over two patterns, a glissando in channels A and B, samples 1 and 2, ornaments
// 2 and 3.
Image SmallModule(std::vector<std::pair<int, int>> positions = {
                      {0, 0}, {1, 0}, {0, 0}, {0, 12}, {1, 0}}) {
  Image im = Skeleton(positions, 7);
  im.Text(10, "KSA SOFTWARE COMPILATION OF ");
  im.Text(38, "TUNE                     ");  // 25 bytes
  SetPattern(im, 0, 0x200, 0x220, 0x240);
  SetPattern(im, 1, 0x260, 0x280, 0x2A0);

  // Pattern 0, channel A: glissando -3 with note 24; note 26 carries it; ornament 0 ends it on a
  // line without a note; note 26 plain; end after 4 lines.
  im.Bytes(0x200, {0xF0, 0xFD, 0x19, 0x1B, 0x70, 0xE0, 0x1B, 0x00});
  // Channel B: 10 empty lines after each group; glissando +4 with note 12.
  im.Bytes(0x220, {0x8A, 0xF0, 0x04, 0x0D});
  // Channel C: volume 15, sample 1, ornament 2, note 48; volume 1 and sound off; envelope 7 at
  // period 0x20 without a note; envelope 3 at period 0x40, sample 2, note 0.
  im.Bytes(0x240, {0xF1, 0x61, 0x72, 0x31, 0xFF, 0xD0, 0xCF, 0x20, 0xE5, 0xC3, 0x40, 0x62, 0x01});

  // Pattern 1: A note 12 and end; B note 24 under the glissando left running by pattern 0;
  // C: a 0x00 that is not channel A's, envelope off, ornament 3 and no note.
  im.Bytes(0x260, {0x0D, 0x00});
  im.Bytes(0x280, {0x19});
  im.Bytes(0x2A0, {0x00, 0xC0, 0x73, 0xE0});

  im.Word(kSampleTable, 0x300).Word(kSampleTable + 2, 0x340);
  im.Bytes(0x300, {0xFF, 10});
  im.Bytes(0x302, {0x1C, 0x3F, 0x34, 0xFF, 0x85, 0x0A, 0x10, 0x00, 0x03, 0x0A, 0x00, 0x00});
  im.Byte(0x302 + 4 * 10 - 1, 0);
  im.Bytes(0x340, {3, 4});
  im.Bytes(0x342, {0x0F, 0x00, 0x01, 0x00});
  im.Byte(0x342 + 4 * 4 - 1, 0);

  im.Word(kOrnamentTable + 2 * 2, 0x3A0).Word(kOrnamentTable + 2 * 3, 0x3B0);
  im.Bytes(0x3A0, {1, 3, 0x00, 0x0C, 0xF4});
  im.Bytes(0x3B0, {0, 1, 5});
  return im;
}

std::unique_ptr<TModule> Convert(const Image& im, bool expected = true) {
  auto m = NewModule();
  EXPECT_EQ(ImportSTP(im.data(), im.size(), *m), expected);
  return m;
}

TEST(StpImport, HeaderAndPairsOfPatternAndTransposition) {
  auto m = Convert(SmallModule());
  EXPECT_EQ(m->Title, "TUNE");
  EXPECT_EQ(m->NoteTable, 1);
  EXPECT_EQ(m->Speed, 5);
  ASSERT_EQ(m->Positions.Length, 5);
  const int expected[] = {0, 1, 0, 2, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(m->Positions.Value[i], expected[i]) << i;
  EXPECT_EQ(m->Positions.Loop, 4);  // 7 is past the end
  EXPECT_NE(m->Patterns[2], nullptr);
  EXPECT_EQ(m->Patterns[3], nullptr);

  Image im = SmallModule();
  im.Byte(10, 'k');
  EXPECT_EQ(Convert(im)->Title, "");
}

TEST(StpImport, PatternCells) {
  auto m = Convert(SmallModule());
  const TPattern& p = *m->Patterns[0];
  EXPECT_EQ(p.Length, 4);
  const auto& it = p.Items;
  EXPECT_EQ(it[0].Channel[0], Cell(24, 0, 0, 0, 0, 2, 1, 3));
  EXPECT_EQ(it[1].Channel[0], Cell(26, 0, 0, 0, 0, 2, 1, 3));
  EXPECT_EQ(it[2].Channel[0], Cell(kNoNote, 0, 0, 0, 15, 1, 0, 0));
  EXPECT_EQ(it[3].Channel[0], Cell(26));
  EXPECT_EQ(it[0].Channel[1], Cell(12, 0, 0, 0, 0, 1, 1, 4));
  for (int line = 1; line < 4; ++line) EXPECT_EQ(it[line].Channel[1], Cell(kNoNote)) << line;
  EXPECT_EQ(it[0].Channel[2], Cell(48, 1, 2, 15, 15));
  EXPECT_EQ(it[1].Channel[2], Cell(kSoundOff, 0, 0, 1));
  EXPECT_EQ(it[2].Channel[2], Cell(kNoNote, 0, 0, 0, 7));
  EXPECT_EQ(it[2].Envelope, 0x20);
  EXPECT_EQ(it[3].Channel[2], Cell(0, 2, 0, 0, 3));
  EXPECT_EQ(it[3].Envelope, 0x40);
  EXPECT_EQ(it[4], EmptyLine());

  // The same pattern transposed by 12; channel B's glissando runs on into pattern 1.
  const TPattern& t = *m->Patterns[2];
  EXPECT_EQ(t.Items[0].Channel[0].Note, 36);
  EXPECT_EQ(t.Items[0].Channel[2].Note, 60);
  const TPattern& q = *m->Patterns[1];
  EXPECT_EQ(q.Length, 1);
  EXPECT_EQ(q.Items[0].Channel[0], Cell(12));
  EXPECT_EQ(q.Items[0].Channel[1], Cell(24, 0, 0, 0, 0, 1, 1, 4));
  EXPECT_EQ(q.Items[0].Channel[2], Cell(kNoNote, 0, 3, 0, 15));
}

TEST(StpImport, ARepeatedPositionStopsTheGlissandoForTheNextNewPattern) {
  // Pattern 0 leaves B's glissando at +4; replaying it before pattern 1 clears it.
  auto m = Convert(SmallModule({{0, 0}, {0, 0}, {1, 0}}));
  EXPECT_EQ(m->Patterns[1]->Items[0].Channel[1], Cell(24));
}

TEST(StpImport, NotesWrapModulo256AndStopAt95) {
  struct Case {
    uint8_t note;
    int transposition;
    int expected;
  } cases[] = {{0x19, 0xF4, 12}, {0x5F, 5, 95}, {0x01, 0, 0}, {0x60, 0, 95}, {0x01, 0xFF, 95}};
  for (const Case& c : cases) {
    Image im = Skeleton({{0, c.transposition}}, 0);
    SetPattern(im, 0, 0x200, 0x210, 0x220);
    im.Bytes(0x200, {c.note, 0x00});
    im.Bytes(0x210, {0xE0});
    im.Bytes(0x220, {0xE0});
    EXPECT_EQ(Convert(im)->Patterns[0]->Items[0].Channel[0].Note, c.expected)
        << int(c.note) << " + " << c.transposition;
  }
}

TEST(StpImport, SamplesAndOrnaments) {
  auto m = Convert(SmallModule());
  ASSERT_NE(m->Samples[1], nullptr);
  const TSample& s = *m->Samples[1];
  // No loop: 10 ticks and a silent 11th that holds.
  EXPECT_EQ(s.Length, 11);
  EXPECT_EQ(s.Loop, 10);
  EXPECT_EQ(s.Items[10], TSampleTick{});
  TSampleTick t0{};
  t0.ToneShift = -204;
  t0.Amplitude = 12;
  t0.EnvelopeOn = true;
  t0.EnvNoiseShift = -1;
  t0.NoiseOn = true;
  EXPECT_EQ(s.Items[0], t0);
  TSampleTick t1{};
  t1.ToneShift = 16;
  t1.Amplitude = 5;
  t1.ToneOn = true;  // envelope and noise off: the value 5 is not taken
  EXPECT_EQ(s.Items[1], t1);
  EXPECT_EQ(s.Items[2].EnvNoiseShift, 5);
  EXPECT_TRUE(s.Items[2].NoiseOn);
  ASSERT_NE(m->Samples[2], nullptr);
  EXPECT_EQ(m->Samples[2]->Length, 4);
  EXPECT_EQ(m->Samples[2]->Loop, 3);
  EXPECT_EQ(m->Samples[2]->Items[0].ToneShift, 1);
  EXPECT_EQ(m->Samples[3], nullptr);

  ASSERT_NE(m->Ornaments[2], nullptr);
  EXPECT_EQ(m->Ornaments[2]->Length, 3);
  EXPECT_EQ(m->Ornaments[2]->Loop, 1);
  EXPECT_EQ(m->Ornaments[2]->Items[1], 12);
  EXPECT_EQ(m->Ornaments[2]->Items[2], -12);
  ASSERT_NE(m->Ornaments[3], nullptr);
  EXPECT_EQ(m->Ornaments[3]->Items[0], 5);
  EXPECT_EQ(m->Ornaments[0], nullptr);  // named by channel A's 0x70, never created
}

TEST(StpImport, SamplesThatDoNotFit) {
  {
    // 64 ticks without a loop need a 65th: the length says so and CheckModule refuses it.
    Image im = SmallModule();
    im.Bytes(0x340, {0xFF, 64});
    im.Byte(0x342 + 4 * 64 - 1, 0);
    auto m = Convert(im);
    ASSERT_NE(m->Samples[2], nullptr);
    EXPECT_EQ(m->Samples[2]->Length, 65);
    EXPECT_EQ(m->Samples[2]->Loop, 64);
  }
  for (auto [loop, length] : {std::pair{64, 4}, std::pair{3, 65}}) {
    Image im = SmallModule();
    im.Bytes(0x340, {static_cast<uint8_t>(loop), static_cast<uint8_t>(length)});
    im.Byte(0x342 + 4 * 65, 0);
    auto m = Convert(im);
    EXPECT_EQ(m->Samples[2], nullptr) << loop << ", " << length;
    EXPECT_EQ(m->Patterns[0]->Items[3].Channel[2].Sample, 2);
  }
}

TEST(StpImport, PlaysLikeTheFile) {
  const auto im = SmallModule();
  auto m = test_support::LoadThroughFile(im.data(), im.size(), ".stp");
  ASSERT_TRUE(m);
  Player player;
  player.SelectChip(m.get(), 1);
  player.SetDelay(m->Speed);
  player.SetPosition(0);
  player.ResetChip(true);
  const TRegisters& r = player.Registers[1];
  EXPECT_EQ(player.PlayModule(), kPlayNewLine);
  // Sample 1 (the default) on A and B, tick 0: shift -204, amplitude 12, tone off, noise -1.
  EXPECT_EQ(r.ToneA, 958 - 204);
  EXPECT_EQ(r.ToneB, 1916 - 204);
  EXPECT_EQ(r.ToneC, 239 - 204);
  EXPECT_EQ(r.AmplitudeA, 12);
  EXPECT_EQ(r.Mixer, 0b000111);
  EXPECT_EQ(r.Noise, 31);
  // The glissando moves A's period by -3 per interrupt and B's by +4.
  EXPECT_EQ(player.PlayModule(), kPlayInterrupt);
  EXPECT_EQ(r.ToneA, 958 + 16 - 3);
  EXPECT_EQ(r.ToneB, 1916 + 16 + 4);
  EXPECT_EQ(r.ToneC, NoteToTone(1, 60) + 16);  // ornament 2's second offset
  EXPECT_EQ(player.PlayModule(), kPlayInterrupt);
  EXPECT_EQ(r.ToneA, 958 - 6);
}

TEST(StpImport, PositionsStopAt85Patterns) {
  // 90 positions of pattern 0 with transpositions 0..89: 85 of them fit.
  constexpr size_t kLongList = 0x400;
  Image im = Skeleton({}, 0);
  im.Word(1, kLongList).Byte(kLongList, 90).Byte(kLongList + 1, 200);
  for (int i = 0; i < 90; ++i) im.Byte(kLongList + 2 + 2 * i, 0).Byte(kLongList + 3 + 2 * i, i);
  SetPattern(im, 0, 0x200, 0x210, 0x220);
  im.Bytes(0x200, {0x01, 0x00});
  im.Bytes(0x210, {0xE0});
  im.Bytes(0x220, {0xE0});
  auto m = Convert(im);
  EXPECT_EQ(m->Positions.Length, 85);
  EXPECT_EQ(m->Positions.Value[84], 84);
  EXPECT_EQ(m->Patterns[84]->Items[0].Channel[0].Note, 84);
  EXPECT_EQ(m->Positions.Loop, 84);
}

TEST(StpImport, TruncatedFiles) {
  const Image full = SmallModule();
  for (size_t n : {size_t{0}, size_t{8}, kPositions + 1, kPositions + 11}) {
    Image im = full;
    im.Truncate(n);
    Convert(im, false);
  }
  // Channel C of pattern 0 ends inside its line 3 group; sample 1 and pattern 1 are gone too.
  Image im = full;
  im.Truncate(0x24C);
  auto m = Convert(im);
  EXPECT_EQ(m->Patterns[0]->Length, 3);
  EXPECT_EQ(m->Patterns[0]->Items[3], EmptyLine());
  EXPECT_EQ(m->Patterns[1]->Length, 0);
  EXPECT_EQ(m->Samples[1], nullptr);
}

TEST(StpImport, HostileImagesNeverBreakIt) {
  import_b::ShakeImage(SmallModule(), [](const uint8_t* data, size_t size, TModule& m) {
    ImportSTP(data, size, m);
  });
}

}  // namespace
}  // namespace nebrix
