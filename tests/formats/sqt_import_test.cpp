#include "formats/sqt_import.h"

#include <gtest/gtest.h>

#include "import_b_image.h"
#include "model/note_tables.h"
#include "player/player.h"
#include "support/load_through_file.h"

namespace nebrix {
namespace {

using import_b::Image;

// The test files are built for address 0xC000 + offset, so the word at offset 2 (the sample
// table's address, relocated to offset 10) is 0xC00A.
constexpr uint16_t kLoad = 0xC000;
constexpr size_t kSampleTable = 10;    // sample n at 10 + 2n
constexpr size_t kOrnamentTable = 18;  // ornaments 0..3
constexpr size_t kPatternTable = 26;   // patterns 0..3, the last entry at 32
constexpr size_t kPositions = 0x40;
constexpr size_t kChannelC = 0x60;  // pattern 1, length byte then stream
constexpr size_t kChannelB = 0x80;  // pattern 2
constexpr size_t kChannelA = 0xA0;  // pattern 3

TChannelLine Cell(int note, int sample = 0, int ornament = 0, int volume = 0, int envelope = 0,
                  int command = 0, int delay = 0, int parameter = 0) {
  return TChannelLine{static_cast<int8_t>(note),      static_cast<uint8_t>(sample),
                      static_cast<uint8_t>(ornament), static_cast<uint8_t>(volume),
                      static_cast<uint8_t>(envelope), static_cast<uint8_t>(command),
                      static_cast<uint8_t>(delay),    static_cast<uint8_t>(parameter)};
}

void Address(Image& im, size_t at, size_t offset) {
  im.Word(at, static_cast<uint16_t>(kLoad + offset));
}

// Positions: the entry below with speed 6, again with speed 7 (the loop start), and again with
// speed 6. Channel C plays pattern 1 with effects, volume 0; B pattern 2, transposition nibble 12;
// A pattern 3 at volume 15.
Image RawModule() {
  Image im;
  Address(im, 2, kSampleTable);
  Address(im, 4, kOrnamentTable);
  Address(im, 6, kPatternTable);
  Address(im, 8, kPositions);
  Address(im, 10, kPositions + 7);
  Address(im, kSampleTable + 2, 0x100);
  Address(im, kSampleTable + 4, 0x100);  // sample 2: never used
  Address(im, kSampleTable + 6, 0x180);
  Address(im, kSampleTable + 8, 0x200);
  Address(im, kOrnamentTable + 4, 0x280);
  Address(im, kOrnamentTable + 6, 0x2C0);
  Address(im, kPatternTable + 0, kChannelC);
  Address(im, kPatternTable + 2, kChannelC);
  Address(im, kPatternTable + 4, kChannelB);
  Address(im, kPatternTable + 6, kChannelA);
  im.Word(34, 0xC0FF);  // past the last pattern entry: not an address

  const uint8_t entry[] = {0x81, 0x00, 0x02, 0xC0, 0x03, 0x0F};
  for (int e = 0; e < 3; ++e) {
    for (int k = 0; k < 6; ++k) im.Byte(kPositions + 7 * e + k, entry[k]);
    im.Byte(kPositions + 7 * e + 6, e == 1 ? 7 : 6);
  }
  im.Byte(kPositions + 21, 0);

  // C, 4 lines: note 16 with sample 1, ornament 2 and envelope type 9 at period 0x30;
  // attenuation 5; sample 3 (drops envelope and ornament, repeats the note); last note - 4.
  im.Bytes(kChannelC, {4, 0x10, 0xC2, 0x29, 0x30, 0x61, 0x05, 0xC3, 0x94});
  // B: note 32 with command type 7; note 5 with sample 4; a repeat count of 1 without bit 4.
  im.Bytes(kChannelB, {9, 0x20, 0x07, 0x11, 0x05, 0x88, 0xA1});
  // A: sound off; sound off with command type 7; a repeat count of 1 with bit 4.
  im.Bytes(kChannelA, {2, 0x6F, 0x76, 0x22, 0xB1});

  // Sample 1: loop from tick 2 for 3 ticks.
  im.Bytes(0x100, {2, 3, 0x5F, 0xF1, 0x23, 0xF0, 0x20, 0x05, 0x07, 0x00, 0x00, 0x08, 0, 0, 0x09});
  im.Byte(0x100 + 97, 0);
  // Sample 3: no loop (start 40).
  im.Bytes(0x180, {40, 0, 0x0C});
  im.Byte(0x180 + 97, 0);
  // Sample 4: loop from 30 for 5, cut at the end of the 32 ticks.
  im.Bytes(0x200, {30, 5});
  im.Byte(0x200 + 97, 0);
  // Ornament 2: no loop of its own; it sounds first with sample 1.
  im.Bytes(0x280, {40, 0, 0, 3, 7, 12, 0xF4});
  im.Byte(0x280 + 33, 0xFE);
  // Ornament 3: loop from 1 to the end.
  im.Bytes(0x2C0, {1, 31, 5});
  im.Byte(0x2C0 + 33, 0);
  return im;
}

Image Relocated(Image im) {
  EXPECT_TRUE(PrepareSQTImage(im.data(), im.size()));
  return im;
}

std::unique_ptr<TModule> Convert(const Image& raw) {
  Image im = Relocated(raw);
  auto m = NewModule();
  EXPECT_TRUE(ImportSQT(im.data(), im.size(), *m));
  return m;
}

TEST(SqtImport, RelocationTurnsAddressesIntoOffsets) {
  const Image raw = RawModule();
  const Image im = Relocated(raw);
  auto word = [&](size_t at) { return im[at] | im[at + 1] << 8; };
  EXPECT_EQ(word(2), 10);
  EXPECT_EQ(word(4), kOrnamentTable);
  EXPECT_EQ(word(6), kPatternTable);
  EXPECT_EQ(word(8), kPositions);
  EXPECT_EQ(word(10), kPositions + 7);
  EXPECT_EQ(word(kSampleTable + 2), 0x100);
  EXPECT_EQ(word(kOrnamentTable + 6), 0x2C0);
  EXPECT_EQ(word(kPatternTable + 6), kChannelA);  // the highest pattern used, 3, is the last
  EXPECT_EQ(word(34), 0xC0FF);
  for (size_t at = 36; at < raw.size(); ++at) ASSERT_EQ(im[at], raw[at]) << at;
}

TEST(SqtImport, UnrecognisedImagesAreLeftAlone) {
  struct Case {
    const char* what;
    size_t at;
    uint16_t word;
    size_t size;
  } cases[] = {
      {"header cut", 0, 0, 11},
      {"positions outside the file", 8, 0xF000, 0},
      {"positions without an end", kPositions + 21, 0x0101, kPositions + 23},
      {"pattern table end outside", 6, 0xFF00, 0},
  };
  for (const Case& c : cases) {
    Image im = RawModule();
    if (c.at != 0) im.Word(c.at, c.word);
    if (c.size != 0) im.Truncate(c.size);
    const Image before = im;
    EXPECT_FALSE(PrepareSQTImage(im.data(), im.size())) << c.what;
    for (size_t at = 0; at < 64; ++at) ASSERT_EQ(im[at], before[at]) << c.what;
  }
}

TEST(SqtImport, PositionsShareEqualEntriesOnly) {
  auto m = Convert(RawModule());
  EXPECT_EQ(m->Title, "");
  EXPECT_EQ(m->NoteTable, 1);
  EXPECT_EQ(m->Speed, 6);
  ASSERT_EQ(m->Positions.Length, 3);
  EXPECT_EQ(m->Positions.Value[0], 0);
  EXPECT_EQ(m->Positions.Value[1], 1);  // differs only in its speed
  EXPECT_EQ(m->Positions.Value[2], 0);
  EXPECT_EQ(m->Positions.Loop, 1);
  EXPECT_EQ(m->Patterns[2], nullptr);
}

TEST(SqtImport, PatternCells) {
  auto m = Convert(RawModule());
  const TPattern& p = *m->Patterns[0];
  ASSERT_EQ(p.Length, 4);
  const auto& it = p.Items;
  constexpr int A = 0, B = 1, C = 2;
  // Line 0: volumes from the attenuations (15 gives 1); the entry's speed goes to A, whose
  // command is free. C's ornament change writes envelope 15 before the envelope command sets 8.
  EXPECT_EQ(it[0].Channel[C], Cell(18, 1, 1, 15, 8));
  EXPECT_EQ(it[0].Envelope, 0x30);
  EXPECT_EQ(it[0].Channel[B], Cell(30, 0, 0, 15, 0, 2, 1, 0x11));  // 0x20 - 4 + 2
  EXPECT_EQ(it[0].Channel[A], Cell(kSoundOff, 0, 0, 1, 0, 11, 0, 6));
  EXPECT_EQ(it[1].Channel[C], Cell(kNoNote, 0, 0, 10));
  EXPECT_EQ(it[1].Channel[B], Cell(3, 4));
  EXPECT_EQ(it[1].Channel[A], Cell(kSoundOff, 0, 0, 0, 0, 2, 1, 0x22));
  EXPECT_EQ(it[2].Channel[C], Cell(18, 3, 0, 0, 15));
  EXPECT_EQ(it[2].Channel[B], Cell(kNoNote));
  EXPECT_EQ(it[2].Channel[A], Cell(kSoundOff, 0, 0, 0, 0, 2, 1, 0x22));
  EXPECT_EQ(it[3].Channel[C], Cell(14));
  EXPECT_EQ(it[3].Channel[B], Cell(3));  // the repeat: sample 4 is already current
  EXPECT_EQ(it[3].Channel[A], Cell(kSoundOff, 0, 0, 0, 0, 2, 1, 0x22));

  const TPattern& q = *m->Patterns[1];
  EXPECT_EQ(q.Items[0].Channel[A].Parameter, 7);
  EXPECT_EQ(q.Items[1], it[1]);
}

// Channel C's line 1 group replaced by a command type and its parameter.
TEST(SqtImport, CommandTypes) {
  struct Case {
    uint8_t lead, param;
    std::array<int, 3> volume;  // line 1 cell volumes of A, B, C
    TChannelLine c;             // line 1 cell of C apart from its volume
    uint16_t period;
  } cases[] = {
      {0x62, 0x13, {0, 0, 12}, Cell(kNoNote), 0},    // attenuation 0 + 19 mod 16
      {0x63, 0x04, {11, 11, 11}, Cell(kNoNote), 0},  // all three set
      {0x64, 0x03, {13, 12, 12}, Cell(kNoNote), 0},  // all three moved; A: 15 + 3 = 2
      {0x65, 0x23, {0, 0, 0}, Cell(kNoNote, 0, 0, 0, 0, 11, 0, 3), 0},
      {0x65, 0x20, {0, 0, 0}, Cell(kNoNote, 0, 0, 0, 0, 11, 0, 32), 0},
      {0x66, 0x1C, {0, 0, 0}, Cell(kNoNote, 0, 0, 0, 0, 11, 0, 2), 0},  // (6 + 28) mod 32
      {0x68, 0x09, {0, 0, 0}, Cell(kNoNote, 0, 0, 0, 0, 1, 1, 9), 0},
      {0x60, 0x44, {0, 0, 0}, Cell(kNoNote, 0, 1, 0, 7), 0x44},    // type 0; ornament 2 is current
      {0x6E, 0x45, {0, 0, 0}, Cell(kNoNote, 0, 1, 0, 13), 0x45},   // type 14
      {0x7F, 0x46, {0, 0, 0}, Cell(kSoundOff, 0, 1, 0, 7), 0x46},  // sound off, type 16
  };
  for (const Case& c : cases) {
    Image raw = RawModule();
    raw.Bytes(kChannelC + 5, {c.lead, c.param});
    auto m = Convert(raw);
    const TPatternLine& line = m->Patterns[0]->Items[1];
    TChannelLine expected = c.c;
    expected.Volume = static_cast<uint8_t>(c.volume[2]);
    EXPECT_EQ(line.Channel[2], expected) << std::hex << int(c.lead);
    EXPECT_EQ(line.Channel[0].Volume, c.volume[0]) << std::hex << int(c.lead);
    EXPECT_EQ(line.Channel[1].Volume, c.volume[1]) << std::hex << int(c.lead);
    EXPECT_EQ(line.Envelope, c.period) << std::hex << int(c.lead);
    // Line 0 keeps the position's speed as its tempo.
    EXPECT_EQ(m->Patterns[0]->Items[0].Channel[0].Parameter, 6);
  }
}

TEST(SqtImport, EffectsOnlyWhereThePositionAllowsThem) {
  // Volume and tempo types on channel A, which has no effects switch, change nothing; a tempo
  // on line 0 where it is allowed takes the place of the position's speed.
  Image raw = RawModule();
  raw.Bytes(kChannelA + 2, {0x61, 0x03});
  auto m = Convert(raw);
  EXPECT_EQ(m->Patterns[0]->Items[1].Channel[0], Cell(kNoNote));

  raw = RawModule();
  raw.Bytes(kChannelC + 1, {0x65, 0x04, 0x00, 0x00});  // line 0: tempo 4; line 1: note 0
  m = Convert(raw);
  const auto& line0 = m->Patterns[0]->Items[0].Channel;
  EXPECT_EQ(line0[2], Cell(kNoNote, 0, 0, 15, 0, 11, 0, 4));
  EXPECT_EQ(line0[0].Command, 0);
  EXPECT_EQ(line0[1].Command, 2);
}

TEST(SqtImport, SpeedGoesToTheFirstFreeCellOfLine0) {
  Image raw = RawModule();
  raw.Bytes(kChannelA + 1, {0x76, 0x01});  // A busy: B is busy too, so C
  auto m = Convert(raw);
  EXPECT_EQ(m->Patterns[0]->Items[0].Channel[2], Cell(18, 1, 1, 15, 8, 11, 0, 6));
}

TEST(SqtImport, NotesStayInsideTheNoteRange) {
  // Transposition -4: byte 0 gives 0 - 4 + 2, held at note 0; shifting stops at 0 and 95.
  Image raw = RawModule();
  raw.Bytes(kChannelB + 4, {0x00, 0x80, 0x9F});
  auto m = Convert(raw);
  EXPECT_EQ(m->Patterns[0]->Items[1].Channel[1].Note, 0);
  EXPECT_EQ(m->Patterns[0]->Items[2].Channel[1].Note, 0);
  raw = RawModule();
  raw.Bytes(kChannelC + 1, {0x5F, 0x80, 0x8F, 0x8F});
  m = Convert(raw);
  EXPECT_EQ(m->Patterns[0]->Items[0].Channel[2].Note, 95);
  EXPECT_EQ(m->Patterns[0]->Items[2].Channel[2].Note, 95);
}

TEST(SqtImport, SamplesAndTheirLoops) {
  auto m = Convert(RawModule());
  ASSERT_NE(m->Samples[1], nullptr);
  const TSample& s = *m->Samples[1];
  EXPECT_EQ(s.Length, 35);
  EXPECT_EQ(s.Loop, 32);
  TSampleTick t0{};
  t0.Amplitude = 15;
  t0.NoiseOn = true;
  t0.EnvNoiseShift = 11;
  t0.ToneOn = true;
  t0.ToneShift = 0x123;
  EXPECT_EQ(s.Items[0], t0);
  TSampleTick t1{};
  t1.EnvelopeOn = true;
  t1.NoiseOn = true;
  t1.EnvNoiseShift = -2;
  t1.ToneShift = -5;
  EXPECT_EQ(s.Items[1], t1);
  EXPECT_EQ(s.Items[2].Amplitude, 7);
  EXPECT_FALSE(s.Items[2].NoiseOn);
  EXPECT_EQ(s.Items[32], s.Items[2]);
  EXPECT_EQ(s.Items[34].Amplitude, 9);

  ASSERT_NE(m->Samples[3], nullptr);
  EXPECT_EQ(m->Samples[3]->Length, 33);
  EXPECT_EQ(m->Samples[3]->Loop, 32);
  EXPECT_EQ(m->Samples[3]->Items[0].Amplitude, 12);
  EXPECT_EQ(m->Samples[3]->Items[32], TSampleTick{});
  ASSERT_NE(m->Samples[4], nullptr);
  EXPECT_EQ(m->Samples[4]->Length, 32);
  EXPECT_EQ(m->Samples[4]->Loop, 30);
  EXPECT_EQ(m->Samples[2], nullptr);
}

TEST(SqtImport, OrnamentsAreRenumberedAndTakeASampleLoop) {
  auto m = Convert(RawModule());
  ASSERT_NE(m->Ornaments[1], nullptr);  // SQ-Tracker ornament 2
  const TOrnament& o = *m->Ornaments[1];
  EXPECT_EQ(o.Length, 35);  // sample 1's loop
  EXPECT_EQ(o.Loop, 32);
  EXPECT_EQ(o.Items[3], 12);
  EXPECT_EQ(o.Items[4], -12);
  EXPECT_EQ(o.Items[31], -2);
  EXPECT_EQ(o.Items[32], 7);
  EXPECT_EQ(o.Items[34], -12);
  EXPECT_EQ(m->Ornaments[2], nullptr);

  // Ornament 3 in channel B with no sample current there: next number, its own loop. With no
  // loop of its own it holds its last offset.
  Image raw = RawModule();
  raw.Bytes(kChannelB + 4, {0x05, 0xC0, 0x30});
  m = Convert(raw);
  EXPECT_EQ(m->Patterns[0]->Items[1].Channel[1], Cell(3, 0, 2, 0, 15));
  ASSERT_NE(m->Ornaments[2], nullptr);
  EXPECT_EQ(m->Ornaments[2]->Length, 32);
  EXPECT_EQ(m->Ornaments[2]->Loop, 1);
  EXPECT_EQ(m->Ornaments[2]->Items[0], 5);
  EXPECT_EQ(m->Samples[4], nullptr);
  raw.Byte(0x2C0, 32);
  m = Convert(raw);
  EXPECT_EQ(m->Ornaments[2]->Length, 32);
  EXPECT_EQ(m->Ornaments[2]->Loop, 31);
}

TEST(SqtImport, PlaysLikeTheFile) {
  const auto raw = RawModule();
  auto m = test_support::LoadThroughFile(raw.data(), raw.size(), ".sqt");
  ASSERT_TRUE(m);
  Player player;
  player.SelectChip(m.get(), 1);
  player.SetDelay(m->Speed);
  player.SetPosition(0);
  player.ResetChip(true);
  const TRegisters& r = player.Registers[1];
  EXPECT_EQ(player.PlayModule(), kPlayNewLine);
  // C: note 18 (1348) + 0x123 on sample 1's first tick; B plays sample 1 as well (note 30, 674).
  EXPECT_EQ(r.ToneC, 1348 + 0x123);
  EXPECT_EQ(r.ToneB, 674 + 0x123);
  EXPECT_EQ(r.AmplitudeC, 15);
  EXPECT_EQ(r.AmplitudeA, 0);
  EXPECT_EQ(r.Envelope, 0x30);
  EXPECT_EQ(r.EnvShape, 8);
  EXPECT_EQ(r.Noise, 11);
  EXPECT_EQ(player.PlayModule(), kPlayInterrupt);
  // Second tick: amplitude 0 with the envelope; B's slide up by 0x11; ornament offset 3 on C.
  EXPECT_EQ(r.AmplitudeC, 16);
  EXPECT_EQ(r.ToneB, 674 - 5 - 0x11);
  EXPECT_EQ(r.ToneC, NoteToTone(1, 21) - 5);
  // Speed 6 from the position.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(player.PlayModule(), kPlayInterrupt);
  EXPECT_EQ(player.PlayModule(), kPlayNewLine);
}

TEST(SqtImport, PositionsStopAt85Patterns) {
  // An already relocated image: 90 entries that differ in their speed, the loop word on the 88th.
  Image im = Relocated(RawModule());
  constexpr size_t kList = 0x400;
  im.Word(8, kList).Word(10, kList + 7 * 87);
  for (int e = 0; e < 90; ++e)
    im.Bytes(kList + 7 * e, {0x81, 0, 0x02, 0xC0, 0x03, 0x0F, static_cast<uint8_t>(e + 1)});
  im.Byte(kList + 7 * 90, 0);
  auto m = NewModule();
  ASSERT_TRUE(ImportSQT(im.data(), im.size(), *m));
  EXPECT_EQ(m->Positions.Length, 85);
  EXPECT_EQ(m->Positions.Value[84], 84);
  EXPECT_EQ(m->Patterns[84]->Items[0].Channel[0].Parameter, 85);
  EXPECT_EQ(m->Positions.Loop, 0);  // its entry did not fit
}

TEST(SqtImport, TruncatedFiles) {
  Image im = Relocated(RawModule());
  // Channel A's stream ends after line 0: line 1 needs its command's parameter.
  im.Truncate(kChannelA + 3);
  auto m = NewModule();
  ASSERT_TRUE(ImportSQT(im.data(), im.size(), *m));
  EXPECT_EQ(m->Positions.Length, 3);
  EXPECT_EQ(m->Patterns[0]->Length, 1);
  EXPECT_EQ(m->Patterns[0]->Items[1], EmptyLine());
  EXPECT_EQ(m->Samples[1], nullptr);
  // Channel A's pattern is not found inside the file: no position can be kept.
  im = Relocated(RawModule());
  im.Word(kPatternTable + 6, 0xF000);
  m = NewModule();
  ASSERT_TRUE(ImportSQT(im.data(), im.size(), *m));
  EXPECT_EQ(m->Positions.Length, 0);
  EXPECT_EQ(m->Patterns[0], nullptr);
  // The header itself cut.
  m = NewModule();
  EXPECT_FALSE(ImportSQT(im.data(), 11, *m));
}

TEST(SqtImport, HostileImagesNeverBreakIt) {
  import_b::ShakeImage(RawModule(), [](uint8_t* data, size_t size, TModule& m) {
    if (PrepareSQTImage(data, size)) ImportSQT(data, size, m);
  });
  import_b::ShakeImage(Relocated(RawModule()),
                       [](uint8_t* data, size_t size, TModule& m) { ImportSQT(data, size, m); });
}

}  // namespace
}  // namespace nebrix
