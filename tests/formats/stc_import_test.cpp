#include "formats/stc_import.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "formats/image_builder.h"
#include "model/note_tables.h"
#include "player/player.h"
#include "support/load_through_file.h"

namespace nebrix {
namespace {

using test::ImageBuilder;

constexpr size_t kPositionsAt = 1611;  // right after the 16 sample records
constexpr size_t kOrnamentsAt = 1800;
constexpr size_t kTableFirstAt = 2340;
constexpr size_t kStreamsAt = 2400;

TChannelLine Cell(int note, int sample = 0, int ornament = 0, int volume = 0, int envelope = 0) {
  TChannelLine c;
  c.Note = static_cast<int8_t>(note);
  c.Sample = static_cast<uint8_t>(sample);
  c.Ornament = static_cast<uint8_t>(ornament);
  c.Volume = static_cast<uint8_t>(volume);
  c.Envelope = static_cast<uint8_t>(envelope);
  return c;
}

// An STC image with 16 sample records and 16 ornament records numbered 0..15; positions and
// patterns are added by the test. The pattern table goes after the streams (so that a search
// for a missing pattern meets the end of the file) unless tableFirst is set.
class StcImage {
 public:
  explicit StcImage(bool tableFirst = false) : tableFirst_(tableFirst) {
    img.Byte(0, 6).Word(1, kPositionsAt).Word(3, kOrnamentsAt).Text(7, "MY SONG           ");
    for (int n = 0; n < 16; ++n) img.Byte(SampleRecord(n), static_cast<uint8_t>(n));
    for (int n = 0; n < 16; ++n) img.Byte(kOrnamentsAt + 33 * n, static_cast<uint8_t>(n));
  }
  static size_t SampleRecord(int n) { return 27 + 99 * static_cast<size_t>(n); }

  void Tick(int sample, int tick, int b0, int b1, int b2) {
    img.Bytes(SampleRecord(sample) + 1 + 3 * tick, {b0, b1, b2});
  }
  void SampleLoop(int sample, int start, int length) {
    img.Bytes(SampleRecord(sample) + 97, {start, length});
  }
  void OrnamentOffset(int ornament, int k, int v) {
    img.Byte(kOrnamentsAt + 33 * ornament + 1 + k, static_cast<uint8_t>(v));
  }
  void Positions(const std::vector<std::pair<int, int>>& pairs) {
    img.Byte(kPositionsAt, static_cast<uint8_t>(pairs.size() - 1));
    for (size_t i = 0; i < pairs.size(); ++i)
      img.Bytes(kPositionsAt + 1 + 2 * i, {pairs[i].first, pairs[i].second});
  }
  void Pattern(int number, const std::vector<int>& a, const std::vector<int>& b,
               const std::vector<int>& c) {
    std::vector<uint8_t> record{static_cast<uint8_t>(number)};
    for (const std::vector<int>* stream : {&a, &b, &c}) {
      record.push_back(static_cast<uint8_t>(next_ & 0xFF));
      record.push_back(static_cast<uint8_t>(next_ >> 8));
      for (int v : *stream) img.Byte(next_++, static_cast<uint8_t>(v));
    }
    records_.insert(records_.end(), record.begin(), record.end());
  }
  ImageBuilder& Build() {
    const size_t table = tableFirst_ ? kTableFirstAt : next_;
    img.Word(5, static_cast<uint16_t>(table));
    for (size_t i = 0; i < records_.size(); ++i) img.Byte(table + i, records_[i]);
    return img;
  }

  ImageBuilder img;

 private:
  bool tableFirst_;
  size_t next_ = kStreamsAt;
  std::vector<uint8_t> records_;
};

std::unique_ptr<TModule> Import(const ImageBuilder& img, bool expected = true) {
  auto m = NewModule();
  EXPECT_EQ(ImportSTC(img.Data(), img.Size(), *m), expected);
  return m;
}

// One pattern played at three transpositions, with every kind of channel byte.
StcImage MainImage() {
  StcImage s;
  s.Positions({{0, 0}, {0, 3}, {0, 0}, {0, 5}});
  s.Pattern(0, {0x60, 0x71, 0xA2, 0x10, 0x80, 0xFF}, {0x83, 0x20, 0x30, 0x81, 0x5E, 0x81},
            {0x61, 0x82, 0x0C, 0x81, 0x81, 0x81});
  s.Tick(0, 0, 0x3F, 0x25, 0x21);
  s.Tick(0, 1, 0x08, 0xD2, 0x10);
  s.Tick(0, 2, 0x01, 0x10, 0x05);
  return s;
}

TEST(ImportSTC, EachPatternTranspositionPairBecomesOnePattern) {
  StcImage s = MainImage();
  auto m = Import(s.Build());

  EXPECT_EQ(m->Speed, 6);
  EXPECT_EQ(m->NoteTable, 1);
  EXPECT_EQ(m->Title, "MY SONG");
  EXPECT_EQ(m->Author, "");
  ASSERT_EQ(m->Positions.Length, 4);
  EXPECT_EQ(m->Positions.Loop, 0);
  const std::vector<int> positions(m->Positions.Value.begin(), m->Positions.Value.begin() + 4);
  EXPECT_EQ(positions, (std::vector<int>{0, 1, 0, 2}));
  EXPECT_EQ(m->Patterns[3], nullptr);

  struct Case {
    int pattern, t;
  };
  for (const Case k : {Case{0, 0}, Case{1, 3}, Case{2, 5}}) {
    SCOPED_TRACE(k.pattern);
    const TPattern* p = m->Patterns[k.pattern].get();
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->Length, 4);
    // Line 0: sample 0 becomes 1; ornament bytes switch the envelope off; an envelope byte
    // takes its period and clears the ornament.
    EXPECT_EQ(p->Items[0].Channel[0], Cell(16 + k.t, 1, 1, 0, 15));
    EXPECT_EQ(p->Items[0].Channel[1], Cell(48 + k.t, 0, 0, 0, 3));
    EXPECT_EQ(p->Items[0].Channel[2], Cell(12 + k.t, 2, 0, 0, 15));
    EXPECT_EQ(p->Items[0].Envelope, 0x20);
    // Channel A skips one line after each group.
    EXPECT_EQ(p->Items[1], EmptyLine());
    EXPECT_EQ(p->Items[2].Channel[0], Cell(kSoundOff));
    // Note byte 0x5E: 94, and transposed notes stop at 95.
    EXPECT_EQ(p->Items[2].Channel[1], Cell(k.t == 0 ? 94 : 95));
    EXPECT_EQ(p->Items[2].Channel[2], Cell(kNoNote));
    EXPECT_EQ(p->Items[3], EmptyLine());
  }

  // Only the samples and ornaments the patterns name.
  ASSERT_NE(m->Samples[1], nullptr);
  ASSERT_NE(m->Samples[2], nullptr);
  for (int n = 3; n <= kMaxSamples; ++n) EXPECT_EQ(m->Samples[n], nullptr) << n;
  ASSERT_NE(m->Ornaments[1], nullptr);
  EXPECT_EQ(m->Ornaments[0], nullptr);
  for (int n = 2; n <= kMaxOrnaments; ++n) EXPECT_EQ(m->Ornaments[n], nullptr) << n;
}

TEST(ImportSTC, SampleTicks) {
  StcImage s = MainImage();
  auto m = Import(s.Build());
  const TSample& smp = *m->Samples[1];
  struct Expect {
    int amplitude, tone;
    bool toneOn, noiseOn;
    int envNoise;
  };
  const Expect ticks[] = {
      {15, 0x321, true, true, 5},  // positive shift, noise 5
      {8, -16, false, false, 0},   // both masks set: the noise value is not taken
      {1, -5, true, true, -16},    // 5-bit noise value 16 is -16
      {0, 0, true, true, 0},
  };
  for (int t = 0; t < 4; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(smp.Items[t].Amplitude, ticks[t].amplitude);
    EXPECT_EQ(smp.Items[t].ToneShift, ticks[t].tone);
    EXPECT_EQ(smp.Items[t].ToneOn, ticks[t].toneOn);
    EXPECT_EQ(smp.Items[t].NoiseOn, ticks[t].noiseOn);
    EXPECT_EQ(smp.Items[t].EnvNoiseShift, ticks[t].envNoise);
    EXPECT_TRUE(smp.Items[t].EnvelopeOn);
    EXPECT_FALSE(smp.Items[t].ToneAccumulate || smp.Items[t].EnvNoiseAccumulate ||
                 smp.Items[t].AmplitudeSlide);
  }
}

TEST(ImportSTC, SampleLoopsAreRebuilt) {
  struct Case {
    int start, length;
    int wantLength, wantLoop;
    int copiedFrom;  // first tick copied to tick 32, -1 = none
  };
  const Case cases[] = {
      {5, 2, 35, 32, 4},    // loop section 4..6 copied after the 32 ticks
      {32, 5, 32, 31, -1},  // section reaches the end: loops on tick 31
      {40, 0, 32, 31, -1},  // loop start beyond the ticks: the last one
      {1, 40, 32, 0, -1},   // the whole sample loops
      {1, 0, 33, 32, 0},    // one-tick section
      {0, 7, 33, 32, -1},   // no loop: a silent tick 32 after the sample
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << "/" << c.length);
    StcImage s;
    s.Positions({{0, 0}});
    s.Pattern(0, {0x60, 0x10, 0xFF}, {0x81}, {0x81});
    for (int t = 0; t < 32; ++t) s.Tick(0, t, 0x10 + t % 16, 0x20, t);  // tone shift 256 + t
    s.SampleLoop(0, c.start, c.length);
    auto m = Import(s.Build());
    const TSample& smp = *m->Samples[1];
    EXPECT_EQ(smp.Length, c.wantLength);
    EXPECT_EQ(smp.Loop, c.wantLoop);
    for (int t = 0; t < 32; ++t) ASSERT_EQ(smp.Items[t].ToneShift, 256 + t);
    for (int k = 32; k < smp.Length; ++k) {
      if (c.copiedFrom >= 0)
        EXPECT_EQ(smp.Items[k], smp.Items[c.copiedFrom + k - 32]) << k;
      else
        EXPECT_EQ(smp.Items[k], TSampleTick{}) << k;
    }
  }
}

TEST(ImportSTC, OrnamentTakesLoopOfFirstSampleCurrentWithIt) {
  StcImage s;
  s.Positions({{0, 0}, {1, 0}});
  // A: ornament 1 before any sample, then samples 2 and 3 while it is current.
  // B: ornament 2 on a channel that never gets a sample.
  // C: sample 4 in the first pattern, ornament 3 in the second: the sample carries over.
  s.Pattern(0, {0x71, 0x10, 0x62, 0x10, 0x63, 0x10, 0xFF}, {0x72, 0x10, 0x81, 0x81},
            {0x64, 0x10, 0x81, 0x81});
  s.Pattern(1, {0x10, 0xFF}, {0x81}, {0x73, 0x10});
  s.SampleLoop(2, 3, 1);    // section 2..3
  s.SampleLoop(3, 10, 30);  // would loop on 9
  s.SampleLoop(4, 20, 2);   // section 19..21
  for (int n = 1; n <= 3; ++n)
    for (int k = 0; k < 32; ++k) s.OrnamentOffset(n, k, n * 32 + k - 64);
  auto m = Import(s.Build());

  ASSERT_NE(m->Ornaments[1], nullptr);
  ASSERT_NE(m->Ornaments[2], nullptr);
  ASSERT_NE(m->Ornaments[3], nullptr);
  const TOrnament& o1 = *m->Ornaments[1];
  EXPECT_EQ(o1.Length, 34);
  EXPECT_EQ(o1.Loop, 32);
  for (int k = 0; k < 32; ++k) EXPECT_EQ(o1.Items[k], k - 32);
  EXPECT_EQ(o1.Items[32], 2 - 32);
  EXPECT_EQ(o1.Items[33], 3 - 32);

  EXPECT_EQ(m->Ornaments[2]->Length, 32);
  EXPECT_EQ(m->Ornaments[2]->Loop, 0);
  EXPECT_EQ(m->Ornaments[2]->Items[31], 31);

  const TOrnament& o3 = *m->Ornaments[3];
  EXPECT_EQ(o3.Length, 35);
  EXPECT_EQ(o3.Loop, 32);
  EXPECT_EQ(o3.Items[32], o3.Items[19]);
  EXPECT_EQ(o3.Items[34], o3.Items[21]);
}

TEST(ImportSTC, TitleFromIdentifier) {
  struct Case {
    std::string id;  // 18 bytes
    int sizeWord;    // -1 = the file size
    std::string want;
  };
  const Case cases[] = {
      {"SONG BY ST COMPILE", 0x4142, ""},
      {"SONG BY MB COMPILE", 0x4142, ""},
      {"SONG BY ST-COMPILE", 0x4142, ""},
      {"SOUND TRACKER v1.1", 0x4142, ""},
      {"SOUND TRACKER v1.3", 0x4142, ""},
      {"S.T.FULL EDITION  ", 0x4142, ""},
      {"S.T.FULL EDITION \x7F", 0x4142, ""},
      {"S.T.FULL EDITION X", 0, "S.T.FULL EDITION X"},
      {"ABCDEFGHIJKLMNOPQR", 0x5453, "ABCDEFGHIJKLMNOPQRST"},  // two more characters
      {"ABCDEFGHIJKLMNOPQR", 0x1F41, "ABCDEFGHIJKLMNOPQRA"},   // word 8001: the low byte only
      {"ABCDEFGHIJKLMNOPQR", 0x411F, "ABCDEFGHIJKLMNOPQR"},    // low byte 31: nothing
      {"ABCDEFGHIJKLMNOPQR", -1, "ABCDEFGHIJKLMNOPQR"},        // it is the file size
      {"SONG     ", 0x2020, "SONG"},                           // spaces go, appended ones too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    StcImage s;
    s.Positions({{0, 0}});
    s.Pattern(0, {0x10, 0xFF}, {0x81}, {0x81});
    ImageBuilder& img = s.Build();
    std::string id = c.id;
    id.resize(18, ' ');
    img.Text(7, id);
    img.Word(25, static_cast<uint16_t>(c.sizeWord < 0 ? img.Size() : c.sizeWord));
    EXPECT_EQ(Import(img)->Title, c.want);
  }
}

TEST(ImportSTC, PositionsEndBeforeAPatternThatCannotBeConverted) {
  {
    SCOPED_TRACE("missing pattern record");
    StcImage s = MainImage();
    s.Positions({{0, 0}, {0, 3}, {7, 0}, {0, 0}});
    auto m = Import(s.Build());
    EXPECT_EQ(m->Positions.Length, 2);
    EXPECT_NE(m->Patterns[1], nullptr);
    EXPECT_EQ(m->Patterns[2], nullptr);
    // The instruments of what was converted are kept.
    EXPECT_NE(m->Samples[1], nullptr);
    EXPECT_NE(m->Ornaments[1], nullptr);
  }
  {
    SCOPED_TRACE("first pattern missing");
    StcImage s = MainImage();
    s.Positions({{7, 0}});
    Import(s.Build(), false);
  }
  {
    SCOPED_TRACE("86th pattern");
    StcImage s;
    std::vector<std::pair<int, int>> pairs;
    for (int t = 0; t < 87; ++t) pairs.emplace_back(0, t);
    s.Positions(pairs);
    s.Pattern(0, {0x10, 0xFF}, {0x81}, {0x81});
    auto m = Import(s.Build());
    EXPECT_EQ(m->Positions.Length, 85);
    ASSERT_NE(m->Patterns[84], nullptr);
    EXPECT_EQ(m->Patterns[84]->Items[0].Channel[0].Note, 95);
  }
  {
    SCOPED_TRACE("header cut short");
    StcImage s = MainImage();
    Import(s.Build().SetSize(26), false);
  }
}

TEST(ImportSTC, StreamCutByEndOfFileEndsPatternBeforeTheCutLine) {
  StcImage s(/*tableFirst=*/true);
  s.Positions({{0, 0}});
  // Streams: A at 2400..2403, B at 2404..2406, C at 2407..2409.
  s.Pattern(0, {0x10, 0x11, 0x12, 0xFF}, {0x81, 0x81, 0x81}, {0x81, 0x81, 0x81});
  ImageBuilder& img = s.Build();
  EXPECT_EQ(Import(img)->Patterns[0]->Length, 3);
  auto m = Import(img.SetSize(2409));
  EXPECT_EQ(m->Patterns[0]->Length, 2);
  EXPECT_EQ(m->Patterns[0]->Items[2], EmptyLine());
}

TEST(ImportSTC, DamagedImagesNeverBreakTheConverter) {
  StcImage s = MainImage();
  s.SampleLoop(0, 5, 2);
  test::ForEachDamagedImage(s.Build(), 3000, 1234, [](const uint8_t* data, size_t size) {
    auto m = NewModule();
    ImportSTC(data, size, *m);
    const std::string fault = test::ModuleRangeFault(*m);
    ASSERT_EQ(fault, "") << "size " << size;
  });
}

TEST(ImportSTC, ConvertedModulePlaysItsFirstLine) {
  StcImage s = MainImage();
  const ImageBuilder img = s.Build();
  auto m = test_support::LoadThroughFile(img.Data(), img.Size(), ".stc");
  ASSERT_TRUE(m);
  Player player;
  player.SelectChip(m.get(), 1);
  player.ResetChip(true);
  player.SetDelay(m->Speed);
  player.SetPosition(0);
  ASSERT_EQ(player.PlayModule(), kPlayNewLine);
  const TRegisters& r = player.Registers[1];
  // A: note 16 with tick 0 of sample 1 (+801) and ornament 1 (offset 0), volume 15.
  EXPECT_EQ(r.ToneA, NoteToTone(1, 16) + 801);
  EXPECT_EQ(r.AmplitudeA, 15);
  // B: no sample byte, so the channel's sample 1; envelope 3 with period 0x20.
  EXPECT_EQ(r.ToneB, NoteToTone(1, 48) + 801);
  EXPECT_EQ(r.AmplitudeB, 15 + 16);
  EXPECT_EQ(r.EnvShape, 3);
  EXPECT_EQ(r.Envelope, 0x20);
  // C: sample 2 (STC sample 1) is silent.
  EXPECT_EQ(r.AmplitudeC, 0);
}

}  // namespace
}  // namespace nebrix
