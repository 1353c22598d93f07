#include "formats/asc_import.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "formats/image_builder.h"
#include "model/note_tables.h"
#include "player/player.h"
#include "support/load_through_file.h"

namespace nebrix {
namespace {

using test::ImageBuilder;

TChannelLine Cell(int note, int sample = 0, int ornament = 0, int volume = 0, int envelope = 0,
                  int command = 0, int delay = 0, int parameter = 0) {
  TChannelLine c;
  c.Note = static_cast<int8_t>(note);
  c.Sample = static_cast<uint8_t>(sample);
  c.Ornament = static_cast<uint8_t>(ornament);
  c.Volume = static_cast<uint8_t>(volume);
  c.Envelope = static_cast<uint8_t>(envelope);
  c.Command = static_cast<uint8_t>(command);
  c.Delay = static_cast<uint8_t>(delay);
  c.Parameter = static_cast<uint8_t>(parameter);
  return c;
}

using Entry = std::pair<int, int>;  // ornament entry: flags, increment

// An ASC image: header, positions, the 63-byte text block, the pattern table (room for 16
// patterns), the sample and ornament tables and then the data, appended as it is added.
// gap is the pattern table offset minus the number of positions.
class AscImage {
 public:
  explicit AscImage(const std::vector<int>& positions, int loop = 0, int speed = 6, int gap = 72)
      : table_(static_cast<size_t>(gap) + positions.size()) {
    const size_t n = positions.size();
    img.Byte(0, static_cast<uint8_t>(speed)).Byte(1, static_cast<uint8_t>(loop));
    img.Word(2, static_cast<uint16_t>(table_));
    img.Word(4, static_cast<uint16_t>(table_ + 96));
    img.Word(6, static_cast<uint16_t>(table_ + 160));
    img.Byte(8, static_cast<uint8_t>(n));
    for (size_t i = 0; i < n; ++i) img.Byte(9 + i, static_cast<uint8_t>(positions[i]));
    std::string title = "MY TITLE", author = "ME";
    title.resize(20, ' ');
    author.resize(20, ' ');
    img.Text(9 + n, "ASM COMPILATION OF " + title + " BY " + author);  // 63 bytes
    next_ = table_ + 224;
  }
  void Pattern(int number, const std::vector<int>& a, const std::vector<int>& b,
               const std::vector<int>& c) {
    int ch = 0;
    for (const std::vector<int>* stream : {&a, &b, &c}) {
      img.Word(table_ + 6 * number + 2 * ch++, static_cast<uint16_t>(next_ - table_));
      for (int v : *stream) img.Byte(next_++, static_cast<uint8_t>(v));
    }
  }
  void Sample(int k, const std::vector<std::array<int, 3>>& entries) {
    img.Word(table_ + 96 + 2 * k, static_cast<uint16_t>(next_ - table_ - 96));
    for (const auto& e : entries) {
      img.Bytes(next_, {e[0], e[1], e[2]});
      next_ += 3;
    }
  }
  void Ornament(int k, const std::vector<Entry>& entries) {
    img.Word(table_ + 160 + 2 * k, static_cast<uint16_t>(next_ - table_ - 160));
    for (const auto& [flags, inc] : entries) {
      img.Bytes(next_, {flags, inc});
      next_ += 2;
    }
  }
  size_t Table() const { return table_; }

  ImageBuilder img;

 private:
  size_t table_;
  size_t next_;
};

std::unique_ptr<TModule> Import(const ImageBuilder& img, bool expected = true,
                                int featuresLevel = 1) {
  auto m = NewModule();
  m->FeaturesLevel = featuresLevel;
  EXPECT_EQ(ImportASC(img.Data(), img.Size(), *m), expected);
  return m;
}

AscImage MainImage() {
  AscImage a({0, 1, 0}, 5);
  a.Pattern(0,
            {0xA5, 0xC3, 0xE9, 0x61, 0x30,  // sample 5, ornament 3, volume 9, skip 1, note
             0xA2, 0x32,                    // sample 2, note
             0xFF},
            {0xE0, 0xFA, 0x24, 0x10,  // envelope mode, shape 10, note with period 0x10
             0xA5, 0x26, 0x20,        // sample 5, note with period 0x20
             0xEC, 0x56,              // volume 12 leaves envelope mode
             0xF0, 0x2A, 0x5E},       // noise 0x2A, sound off
            {0xF4, 0x05, 0x56,        // tempo 5
             0xF1, 0x30,              // note, volume kept empty
             0x30, 0x56});
  a.Pattern(1, {0xA2, 0xC7, 0x30, 0xFF}, {0xC9, 0x56}, {0x56});
  a.Sample(5, {{0x9F, 0xFE, 0xF2}, {0x43, 0x05, 0x89}});
  a.Sample(2, {{0x00, 0x01, 0x14}, {0x90, 0x00, 0x36}, {0x20, 0x00, 0x08}});
  a.Ornament(3, {{0x80, 3}, {0x40, 4}});
  a.Ornament(7, {{0xC0, 0}});                            // flat
  a.Ornament(9, {{0x00, 12}, {0x80, 1}, {0x40, 0xFF}});  // 12, 13, 12 looping on 13
  return a;
}

TEST(ImportASC, PatternsAndCells) {
  auto m = Import(MainImage().img);
  EXPECT_EQ(m->Speed, 6);
  EXPECT_EQ(m->NoteTable, 1);
  ASSERT_EQ(m->Positions.Length, 3);
  EXPECT_EQ(m->Positions.Loop, 2);  // loop 5 is beyond the list
  EXPECT_EQ(m->Positions.Value[1], 1);

  const TPattern& p = *m->Patterns[0];
  ASSERT_EQ(p.Length, 4);
  const TChannelLine none = Cell(kNoNote);
  const std::array<std::array<TChannelLine, 3>, 4> want{{
      {Cell(48, 1, 1, 9, 15), Cell(36, 0, 0, 15, 10), Cell(kNoNote, 0, 0, 0, 0, 11, 0, 5)},
      {none, Cell(38, 1, 0, 0, 10), Cell(48)},
      {Cell(50, 2), Cell(kNoNote, 0, 0, 12, 15), Cell(48, 0, 0, 15)},
      {none, Cell(kSoundOff), none},
  }};
  const int noise[4] = {0, 0, 0, 10};
  const int envelope[4] = {0x10, 0x20, 0, 0};
  for (int line = 0; line < 4; ++line) {
    SCOPED_TRACE(line);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(p.Items[line].Channel[c], want[line][c]) << c;
    EXPECT_EQ(p.Items[line].Noise, noise[line]);
    EXPECT_EQ(p.Items[line].Envelope, envelope[line]);
  }

  // Every pattern starts with nothing written: its first note writes the volume. ASC ornament 7
  // is flat and gives way to ornament 0; ornament 9 (third in use) moves down to 2.
  const TPattern& p1 = *m->Patterns[1];
  ASSERT_EQ(p1.Length, 1);
  EXPECT_EQ(p1.Items[0].Channel[0], Cell(48, 2, 0, 15, 15));
  EXPECT_EQ(p1.Items[0].Channel[1], Cell(kNoNote, 0, 2, 0, 15));
}

TEST(ImportASC, InstrumentsRenumberedInOrderOfUse) {
  auto m = Import(MainImage().img);

  // ASC samples 5 and 2, used in that order.
  ASSERT_NE(m->Samples[1], nullptr);
  const TSample& s1 = *m->Samples[1];
  EXPECT_EQ(s1.Length, 2);
  EXPECT_EQ(s1.Loop, 0);
  EXPECT_EQ(s1.Items[0].ToneShift, -2);
  EXPECT_TRUE(s1.Items[0].ToneAccumulate);
  EXPECT_EQ(s1.Items[0].Amplitude, 15);
  EXPECT_TRUE(s1.Items[0].EnvelopeOn);
  EXPECT_TRUE(s1.Items[0].ToneOn);
  EXPECT_TRUE(s1.Items[0].NoiseOn);
  EXPECT_EQ(s1.Items[0].EnvNoiseShift, -1);
  EXPECT_TRUE(s1.Items[0].EnvNoiseAccumulate);
  EXPECT_FALSE(s1.Items[0].AmplitudeSlide);
  EXPECT_EQ(s1.Items[1].ToneShift, 5);
  EXPECT_EQ(s1.Items[1].Amplitude, 8);
  EXPECT_FALSE(s1.Items[1].ToneOn || s1.Items[1].NoiseOn || s1.Items[1].EnvelopeOn);
  EXPECT_EQ(s1.Items[1].EnvNoiseShift, 0);  // neither envelope nor noise takes it

  ASSERT_NE(m->Samples[2], nullptr);
  const TSample& s2 = *m->Samples[2];
  // Three entries, the last one stopping: a silent tick is appended and looped on.
  EXPECT_EQ(s2.Length, 4);
  EXPECT_EQ(s2.Loop, 3);
  EXPECT_EQ(s2.Items[3], TSampleTick{});
  EXPECT_TRUE(s2.Items[0].AmplitudeSlide);
  EXPECT_FALSE(s2.Items[0].AmplitudeSlideUp);
  EXPECT_TRUE(s2.Items[1].AmplitudeSlide);
  EXPECT_TRUE(s2.Items[1].AmplitudeSlideUp);
  EXPECT_EQ(s2.Items[1].EnvNoiseShift, -16);
  EXPECT_EQ(s2.Items[1].Amplitude, 3);
  EXPECT_FALSE(s2.Items[2].NoiseOn);
  EXPECT_TRUE(s2.Items[2].ToneOn);
  EXPECT_EQ(m->Samples[3], nullptr);

  ASSERT_NE(m->Ornaments[1], nullptr);
  EXPECT_EQ(m->Ornaments[1]->Items[1], 7);
  ASSERT_NE(m->Ornaments[2], nullptr);
  EXPECT_EQ(m->Ornaments[2]->Length, 3);
  EXPECT_EQ(m->Ornaments[2]->Items[0], 12);
  EXPECT_EQ(m->Ornaments[3], nullptr);
  EXPECT_EQ(m->Ornaments[0], nullptr);
}

TEST(ImportASC, TitleAndAuthorOnlyWhenTheTableFollowsTheTextBlock) {
  {
    auto m = Import(MainImage().img);
    EXPECT_EQ(m->Title, "MY TITLE");
    EXPECT_EQ(m->Author, "ME");
  }
  for (int gap : {71, 73}) {
    SCOPED_TRACE(gap);
    AscImage a({0}, 0, 6, gap);
    a.Pattern(0, {0x30, 0xFF}, {0x56}, {0x56});
    auto m = Import(a.img);
    EXPECT_EQ(m->Title, "");
    EXPECT_EQ(m->Author, "");
  }
}

TEST(ImportASC, OrnamentsAreUnrolled) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::vector<int> offsets;
    int loop;
  };
  std::vector<int> climbing;  // +3, +4 repeated: 3, 7, 10, 14, ... up to 84
  for (int i = 0; i < 24; ++i) climbing.push_back(i % 2 == 0 ? 3 + 7 * (i / 2) : 7 * (i + 1) / 2);
  std::vector<int> noLoopMark;  // loops from the first entry
  for (int i = 1; i <= 85; ++i) noLoopMark.push_back(i);
  std::vector<int> falling;
  for (int i = 1; i <= 17; ++i) falling.push_back(-5 * i);
  std::vector<int> full;  // 2, 0, 2, 0, 1 rising by one each round: 255 offsets
  for (int round = 0; round < 51; ++round)
    for (int v : {2, 0, 2, 0, 1}) full.push_back(round + v);

  const Case cases[] = {
      {"climbing until out of reach", {{0x80, 3}, {0x40, 4}}, climbing, 23},
      {"returns to its loop start", {{0x00, 12}, {0x80, 1}, {0x40, 0xFF}}, {12, 13, 12}, 1},
      {"no loop mark", {{0x00, 1}, {0x40, 1}}, noLoopMark, 84},
      {"falling", {{0xC0, 0xFB}}, falling, 16},
      {"list full", {{0x80, 2}, {0x00, 0xFE}, {0x00, 2}, {0x00, 0xFE}, {0x40, 1}}, full, 254},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AscImage a({0});
    a.Pattern(0, {0xC0, 0x30, 0xFF}, {0x56}, {0x56});
    a.Ornament(0, c.entries);
    auto m = Import(a.img);
    ASSERT_NE(m->Ornaments[1], nullptr);
    const TOrnament& o = *m->Ornaments[1];
    ASSERT_EQ(o.Length, static_cast<int>(c.offsets.size()));
    EXPECT_EQ(o.Loop, c.loop);
    for (int k = 0; k < o.Length; ++k) ASSERT_EQ(o.Items[k], c.offsets[k]) << k;
  }
}

TEST(ImportASC, VolumeSlidesBecomeVolumes) {
  struct Case {
    int speed, slide, start;
    std::array<int, 4> lines;  // volume written on lines 1..4, 0 = none
    int noteLine;              // volume written on line 5, which has a note
  };
  const Case cases[] = {
      // -1 at speed 6: six steps a line; 0 is written but the channel keeps 3.
      {6, 0x3F, 15, {9, 3, 0, 0}, 3},
      // +2 at speed 3: the remainder carries, 1 and 2 steps in turn.
      {3, 0x02, 5, {6, 8, 9, 11}, 12},
      // +5 at speed 6 stops at 15.
      {6, 0x05, 13, {14, 15, 0, 0}, 0},
      // -16 at speed 6: one step every 16 interrupts.
      {6, 0x30, 15, {0, 0, 14, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "slide " << c.slide << " speed " << c.speed);
    AscImage a({0}, 0, c.speed);
    a.Pattern(0, {0xE0 + c.start, 0xFB, c.slide, 0x30, 0x56, 0x56, 0x56, 0x56, 0x30, 0xFF},
              {0x56, 0x56, 0x56, 0x56, 0x56, 0x56}, {0x56, 0x56, 0x56, 0x56, 0x56, 0x56});
    auto m = Import(a.img);
    const TPattern& p = *m->Patterns[0];
    ASSERT_EQ(p.Length, 6);
    EXPECT_EQ(p.Items[0].Channel[0].Volume, c.start);
    for (int line = 1; line <= 4; ++line)
      EXPECT_EQ(p.Items[line].Channel[0].Volume, c.lines[line - 1]) << line;
    EXPECT_EQ(p.Items[5].Channel[0].Volume, c.noteLine);
  }
}

TEST(ImportASC, PortamentoAndGlissando) {
  AscImage a({0});
  a.Pattern(0, {0xF7, 0x02, 0x24,  // portamento to 36 with no earlier note; volume kept empty
                0x28,              // note 40
                0xF7, 0x04, 0x24,  // 40 -> 36 in 4 interrupts
                0xF6, 0x03, 0x56,  // glissando, endless
                0xF7, 0x02, 0x24,  // 36 -> 36, from where the glissando has got to
                0xF9, 0x64, 0x25,  // 36 -> 37 in 100 interrupts
                0xF5, 0x07, 0x56, 0xFF},
            {0x56, 0x56, 0x56, 0x56, 0x56, 0x56, 0x56}, {0x56, 0x56, 0x56, 0x56, 0x56, 0x56, 0x56});
  // Distances in 16ths of a period: 40 -> 36 is (379 - 479) x 16 = -1600, 100 periods, 25 per
  // interrupt. The glissando then runs 6 interrupts of 3 x 16: the slide of 4 x 400 plus 288
  // leaves 1888 (118 periods) that the next portamento covers at level 1. 36 -> 37 is 29
  // periods over 100 interrupts: one period every 3.
  ASSERT_EQ(NoteToTone(1, 36), 479);
  ASSERT_EQ(NoteToTone(1, 40), 379);
  ASSERT_EQ(NoteToTone(1, 37), 450);
  for (int level : {0, 1}) {
    SCOPED_TRACE(level);
    auto m = Import(a.img, true, level);
    const TPattern& p = *m->Patterns[0];
    ASSERT_EQ(p.Length, 7);
    EXPECT_EQ(p.Items[0].Channel[0], Cell(36, 0, 0, 0, 0, 3, 15, 1));
    EXPECT_EQ(p.Items[1].Channel[0], Cell(40, 0, 0, 15));
    EXPECT_EQ(p.Items[2].Channel[0], Cell(36, 0, 0, 0, 0, 3, 1, 25));
    EXPECT_EQ(p.Items[3].Channel[0], Cell(kNoNote, 0, 0, 0, 0, 1, 1, 3));
    EXPECT_EQ(p.Items[4].Channel[0],
              level == 1 ? Cell(36, 0, 0, 0, 0, 3, 1, 59) : Cell(36, 0, 0, 0, 0, 3, 15, 1));
    EXPECT_EQ(p.Items[5].Channel[0], Cell(37, 0, 0, 0, 0, 3, 3, 1));
    EXPECT_EQ(p.Items[6].Channel[0], Cell(kNoNote, 0, 0, 0, 0, 2, 1, 7));
  }
}

TEST(ImportASC, InstrumentLimits) {
  AscImage a({0});
  std::vector<int> samples, ornaments, rest;
  for (int k = 0; k < 32; ++k) {
    samples.insert(samples.end(), {0xA0 + k, 0x30});
    if (k < 17)
      ornaments.insert(ornaments.end(), {0xC0 + k, 0x30});
    else
      ornaments.push_back(0x56);
    rest.push_back(0x56);
  }
  samples.push_back(0xFF);
  a.Pattern(0, samples, ornaments, rest);
  for (int k = 0; k < 32; ++k) a.Sample(k, {{0x40, 0, 0x0F}});
  for (int k = 0; k < 17; ++k) a.Ornament(k, {{0xC0, 1}});
  auto m = Import(a.img);
  const TPattern& p = *m->Patterns[0];
  ASSERT_EQ(p.Length, 32);
  for (int k = 0; k < 32; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(p.Items[k].Channel[0].Sample, k < 31 ? k + 1 : 0);
    if (k < 17) {
      EXPECT_EQ(p.Items[k].Channel[1].Ornament, k < 15 ? k + 1 : 0);
    }
  }
  EXPECT_NE(m->Samples[31], nullptr);
  EXPECT_NE(m->Ornaments[15], nullptr);
  EXPECT_EQ(m->Ornaments[16], nullptr);
}

TEST(ImportASC, PositionsAndStops) {
  {
    SCOPED_TRACE("pattern number above 84 is left for the module check");
    AscImage a({0, 100});
    a.Pattern(0, {0x30, 0xFF}, {0x56}, {0x56});
    auto m = Import(a.img);
    ASSERT_EQ(m->Positions.Length, 2);
    EXPECT_EQ(m->Positions.Value[1], 100);
  }
  {
    SCOPED_TRACE("pattern table entry outside the file");
    AscImage a({0, 1});
    a.Pattern(0, {0x30, 0xFF}, {0x56}, {0x56});
    a.img.Word(2, 65000);
    Import(a.img, false);
  }
  {
    SCOPED_TRACE("no positions");
    AscImage a({});
    auto m = Import(a.img);
    EXPECT_EQ(m->Positions.Length, 0);
    EXPECT_EQ(m->Positions.Loop, 0);
  }
  {
    SCOPED_TRACE("header cut short");
    Import(MainImage().img.SetSize(8), false);
  }
  {
    SCOPED_TRACE("stream cut by the end of the file");
    AscImage a({0});
    a.Pattern(0, {0x30, 0x31, 0x32, 0xFF}, {0x56, 0x56, 0x56}, {0x56, 0x56, 0x56});
    EXPECT_EQ(Import(a.img)->Patterns[0]->Length, 3);
    auto m = Import(a.img.SetSize(a.img.Size() - 1));
    EXPECT_EQ(m->Patterns[0]->Length, 2);
    EXPECT_EQ(m->Patterns[0]->Items[2], EmptyLine());
  }
}

TEST(ImportASC, DamagedImagesNeverBreakTheConverter) {
  AscImage a = MainImage();
  test::ForEachDamagedImage(a.img, 3000, 999, [](const uint8_t* data, size_t size) {
    auto m = NewModule();
    ImportASC(data, size, *m);
    for (int i = 0; i < m->Positions.Length; ++i) m->Positions.Value[i] %= kMaxPatterns;
    const std::string fault = test::ModuleRangeFault(*m);
    ASSERT_EQ(fault, "") << "size " << size;
  });
}

TEST(ImportASC, LoadedFromFilePlaysAtTheTempoOfItsFirstLine) {
  const ImageBuilder img = MainImage().img;
  auto m = test_support::LoadThroughFile(img.Data(), img.Size(), ".asc");
  ASSERT_TRUE(m);
  Player player;
  player.SelectChip(m.get(), 1);
  player.ResetChip(true);
  player.SetDelay(m->Speed);
  player.SetPosition(0);
  // Channel C's tempo byte makes the first line last 5 interrupts; channel B sets shape 10 with
  // the line's envelope period 0x10.
  std::vector<int> codes;
  for (int i = 0; i < 6; ++i) {
    codes.push_back(player.PlayModule());
    if (i == 0) {
      EXPECT_EQ(player.Registers[1].EnvShape, 10);
      EXPECT_EQ(player.Registers[1].Envelope & 0xFF00, 0);
    }
  }
  EXPECT_EQ(codes, (std::vector<int>{1, 0, 0, 0, 0, 1}));
}

}  // namespace
}  // namespace nebrix
