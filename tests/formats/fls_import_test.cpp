#include "formats/fls_import.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/import_c_image.h"
#include "model/note_tables.h"
#include "support/load_through_file.h"
#include "support/module_builder.h"

namespace nebrix {
namespace {

using import_c_test::ForDamagedCopies;
using import_c_test::Image;
using import_c_test::RangeFault;
using test_support::MakeCell;

constexpr int kPositions = 114;
constexpr int kOrnamentTable = 18;
constexpr int kSampleTable = 50;
constexpr int kStreamA1 = 400;

// A module as saved at address 0: two patterns over positions 1, 2, 1 at speed 3.
//
// Pattern 1: A plays sample 1 with ornament 1, picks sample 2 on a line without a note (skip
// 1), plays a note, then sound off with envelope 2 and period 255; B plays sample 3 with
// envelope 10, period 32; C only skips. Pattern 2: A plays sample 2 with ornament 2, one line.
// Sample 1 has no loop, sample 2 loops 2 ticks from tick 5, sample 3 loops 5 from tick 32.
Image BuildFls() {
  Image img;
  img.Word(0, kPositions).Word(2, kOrnamentTable).Word(4, kSampleTable);
  img.Word(6, kStreamA1).Word(8, 412).Word(10, 420);
  img.Word(12, 430).Word(14, 434).Word(16, 435);
  for (int n = 1; n <= 16; ++n) img.Word(kOrnamentTable + 2 * (n - 1), 128);
  // Ornament 2, and the last word of the table: the ornament data just before sample 1's ticks.
  img.Word(kOrnamentTable + 2, 160).Word(kOrnamentTable + 30, 160);
  for (int n = 1; n <= 16; ++n)
    img.Bytes(kSampleTable + 4 * (n - 1), {0, 0}).Word(52 + 4 * (n - 1), 192);
  img.Bytes(kSampleTable + 4, {5, 2}).Word(kSampleTable + 6, 288);
  img.Bytes(kSampleTable + 8, {32, 5});
  img.Bytes(kPositions, {3, 1, 2, 1, 0});
  for (int i = 0; i < 32; ++i) img.Byte(128 + i, i).Byte(160 + i, -i);
  img.Bytes(192, {0x0F, 0xA0, 0x05});  // amplitude 15, tone +5, noise off
  img.Bytes(195, {0x0C, 0x1D, 0x02});  // amplitude 12, tone -2, noise on with -3
  for (int i = 2; i < 32; ++i) img.Bytes(192 + 3 * i, {0x08, 0xA0, 0x00});
  for (int i = 0; i < 32; ++i) img.Bytes(288 + 3 * i, {i & 15, 0xA0, i});
  img.Bytes(kStreamA1, {0x60, 0x71, 0x24, 0xA2, 0x61, 0x81, 0x25, 0xA1, 0x82, 0xFF, 0x80, 0xFF});
  img.Bytes(412, {0x8A, 0x20, 0x62, 0x30, 0xA5, 0x81});
  img.Bytes(420, {0xB0, 0x81});
  img.Bytes(430, {0x72, 0x61, 0x18, 0xFF});
  img.Bytes(434, {0x81}).Bytes(435, {0x81});
  return img;
}

// The same module as saved at another address: the stored addresses grow by base.
Image SavedAt(const Image& image, int base) {
  Image img = image;
  const int positions = image.WordAt(0), sampleTable = image.WordAt(4);
  for (int at = 0; at + 1 < sampleTable; at += 2) img.Word(at, image.WordAt(at) + base);
  for (int e = sampleTable; e + 4 <= positions; e += 4) img.Word(e + 2, image.WordAt(e + 2) + base);
  return img;
}

std::unique_ptr<TModule> Convert(const Image& img, bool* ok = nullptr) {
  auto m = NewModule();
  const bool r = ImportFLS(img.Data(), img.Size(), *m);
  if (ok) *ok = r;
  return m;
}

bool SameBytes(const Image& a, const Image& b) {
  return a.Size() == b.Size() && std::equal(a.Data(), a.Data() + a.Size(), b.Data());
}

TEST(FlsPrepare, ImageSavedAtZeroIsKept) {
  const Image base = BuildFls();
  Image img = base;
  EXPECT_TRUE(PrepareFLSImage(img.Data(), img.Size()));
  EXPECT_TRUE(SameBytes(img, base));
}

TEST(FlsPrepare, ImageSavedAt8000IsRebasedToZero) {
  const Image base = BuildFls();
  Image img = SavedAt(base, 0x8000);
  ASSERT_FALSE(SameBytes(img, base));
  ASSERT_TRUE(PrepareFLSImage(img.Data(), img.Size()));
  // Exactly the stored addresses move back: every other byte, the tables' contents and the
  // streams included, is as it was.
  EXPECT_TRUE(SameBytes(img, base));
  auto a = Convert(img), b = Convert(base);
  ASSERT_TRUE(a->Patterns[0] && a->Patterns[1]);
  EXPECT_EQ(a->Patterns[0]->Items, b->Patterns[0]->Items);
}

TEST(FlsPrepare, UnrecognisedImagesAreLeftUntouched) {
  struct Mutation {
    const char* what;
    void (*apply)(Image&);
  };
  const Mutation mutations[] = {
      {"byte before channel A is not 0", [](Image& i) { i.Byte(kStreamA1 - 1, 0x81); }},
      {"channel A ends before channel B starts", [](Image& i) { i.Byte(kStreamA1 + 10, 0xFF); }},
      {"channel A's end mark missing", [](Image& i) { i.Byte(kStreamA1 + 11, 0x81); }},
      {"last ornament not 32 below the ticks", [](Image& i) { i.Word(kOrnamentTable + 30, 161); }},
      {"first sample's ticks outside the file", [](Image& i) { i.Word(52, 0x7000); }},
      {"channel B address below 22", [](Image& i) { i.Word(8, 21); }},
      {"ornament table too low for any base", [](Image& i) { i.Word(2, 15); }},
      {"file too short for the header", [](Image& i) { i.SetSize(9); }},
  };
  for (const Mutation& mu : mutations) {
    Image img = BuildFls();
    mu.apply(img);
    const Image before = img;
    EXPECT_FALSE(PrepareFLSImage(img.Data(), img.Size())) << mu.what;
    EXPECT_TRUE(SameBytes(img, before)) << mu.what;
  }
}

TEST(FlsImport, PositionsAndCells) {
  bool ok = false;
  auto m = Convert(BuildFls(), &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(m->Title, "");
  EXPECT_EQ(m->NoteTable, 1);
  EXPECT_EQ(m->Speed, 3);
  ASSERT_EQ(m->Positions.Length, 3);
  EXPECT_EQ(m->Positions.Value[0], 0);
  EXPECT_EQ(m->Positions.Value[1], 1);
  EXPECT_EQ(m->Positions.Value[2], 0);
  EXPECT_EQ(m->Positions.Loop, 0);
  EXPECT_FALSE(m->Patterns[2]);

  const TPattern& p = *m->Patterns[0];
  ASSERT_EQ(p.Length, 6);
  EXPECT_EQ(p.Items[0].Channel[0], MakeCell(36, 1, 15, 1));
  EXPECT_EQ(p.Items[0].Channel[1], MakeCell(48, 3, 10, 0));
  EXPECT_EQ(p.Items[0].Envelope, 32);
  // Sample 2 is picked on a line without a note, so the next note carries it.
  EXPECT_EQ(p.Items[1].Channel[0], MakeCell(-1, 2));
  EXPECT_EQ(p.Items[2].Channel[0], MakeCell(-1));
  EXPECT_EQ(p.Items[3].Channel[0], MakeCell(37, 2));
  EXPECT_EQ(p.Items[4].Channel[0], MakeCell(-1));
  EXPECT_EQ(p.Items[5].Channel[0], MakeCell(kSoundOff, 0, 2, 0));
  EXPECT_EQ(p.Items[5].Envelope, 255);
  for (int l = 0; l < 6; ++l) EXPECT_EQ(p.Items[l].Channel[2], MakeCell(-1)) << l;

  const TPattern& q = *m->Patterns[1];
  ASSERT_EQ(q.Length, 1);
  EXPECT_EQ(q.Items[0].Channel[0], MakeCell(24, 2, 15, 2));
  EXPECT_EQ(RangeFault(*m), "");
}

TEST(FlsImport, SampleLoopsRebuilt) {
  auto m = Convert(BuildFls());
  // No loop: 32 ticks and a silent one to rest on.
  const TSample& s1 = *m->Samples[1];
  EXPECT_EQ(s1.Length, 33);
  EXPECT_EQ(s1.Loop, 32);
  EXPECT_EQ(s1.Items[32], TSampleTick{});
  TSampleTick t0;
  t0.Amplitude = 15;
  t0.ToneShift = 5;
  t0.ToneOn = t0.EnvelopeOn = true;
  EXPECT_EQ(s1.Items[0], t0);
  TSampleTick t1;
  t1.Amplitude = 12;
  t1.ToneShift = -2;
  t1.ToneOn = t1.NoiseOn = t1.EnvelopeOn = true;
  t1.EnvNoiseShift = -3;
  EXPECT_EQ(s1.Items[1], t1);
  // Loop of 2 from tick 5: after the 32 ticks, ticks 4 and 5 again.
  const TSample& s2 = *m->Samples[2];
  EXPECT_EQ(s2.Length, 34);
  EXPECT_EQ(s2.Loop, 32);
  EXPECT_EQ(s2.Items[32].ToneShift, 4);
  EXPECT_EQ(s2.Items[33].ToneShift, 5);
  EXPECT_EQ(s2.Items[31].ToneShift, 31);
  // Loop of 5 from tick 32: held to the 32 ticks, the last one repeating.
  const TSample& s3 = *m->Samples[3];
  EXPECT_EQ(s3.Length, 32);
  EXPECT_EQ(s3.Loop, 31);
  EXPECT_FALSE(m->Samples[4]);
}

TEST(FlsImport, OrnamentsFollowTheirFirstSample) {
  auto m = Convert(BuildFls());
  // Ornament 1 first sounds with sample 1, which has no loop.
  const TOrnament& o1 = *m->Ornaments[1];
  EXPECT_EQ(o1.Length, 32);
  EXPECT_EQ(o1.Loop, 0);
  EXPECT_EQ(o1.Items[31], 31);
  // Ornament 2 first sounds with sample 2: the same loop as that sample.
  const TOrnament& o2 = *m->Ornaments[2];
  EXPECT_EQ(o2.Length, 34);
  EXPECT_EQ(o2.Loop, 32);
  EXPECT_EQ(o2.Items[32], -4);
  EXPECT_EQ(o2.Items[33], -5);
  EXPECT_FALSE(m->Ornaments[0]);
  EXPECT_FALSE(m->Ornaments[3]);
}

TEST(FlsImport, MoreThan85PatternsStopAtTheLimit) {
  Image img = BuildFls();
  img.Word(0, 0x300).Byte(0x300, 3);
  for (int n = 1; n <= 90; ++n) img.Byte(0x300 + n, n);
  img.Byte(0x300 + 91, 0);
  bool ok = false;
  auto m = Convert(img, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(m->Positions.Length, 85);
  EXPECT_TRUE(m->Patterns[84]);
  EXPECT_EQ(RangeFault(*m), "");
}

TEST(FlsImport, PatternRecordOutsideTheFileEndsThePositions) {
  Image img = BuildFls();
  img.Byte(kPositions + 2, 250);  // pattern 250's record would be at 1500
  EXPECT_EQ(Convert(img)->Positions.Length, 1);
}

TEST(FlsImport, DataRunningOffTheFile) {
  Image img = BuildFls();
  bool ok = false;
  img.SetSize(kStreamA1 + 6);  // channel A's group of line 3 is cut; B and C lie outside
  auto m = Convert(img, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(m->Patterns[0]->Length, 0);  // channel B fails on line 0 already
  // With B and C inside the file, the pattern ends at the cut line.
  img.Word(8, 0x60).Word(10, 0x60).Bytes(0x60, {0xFE, 0x81}).SetSize(kStreamA1 + 6);
  img.Word(kSampleTable + 6, 0x1000);  // sample 2's ticks lie outside
  m = Convert(img);
  EXPECT_EQ(m->Patterns[0]->Length, 3);
  EXPECT_TRUE(m->Samples[1]);
  EXPECT_FALSE(m->Samples[2]);
  EXPECT_EQ(RangeFault(*m), "");
  img.SetSize(kPositions);
  Convert(img, &ok);
  EXPECT_FALSE(ok);  // no positions table
}

TEST(FlsImport, ConvertedModulePlays) {
  // The file as saved at 0x8000; the loader relocates it.
  const Image img = SavedAt(BuildFls(), 0x8000);
  auto m = test_support::LoadThroughFile(img.Data(), img.Size(), ".fls");
  ASSERT_TRUE(m);
  test_support::PlayRig rig({m.get()});
  ASSERT_TRUE(rig.Start());
  const std::vector<TRegisters> r = rig.Run(11);
  // Line 0: A note 36 (479) + 5 at amplitude 15; B note 48 (239) + 5 with envelope 10 on.
  EXPECT_EQ(r[0].ToneA, 484);
  EXPECT_EQ(r[0].AmplitudeA, 15);
  EXPECT_EQ(r[0].ToneB, 244);
  EXPECT_EQ(r[0].AmplitudeB, 15 | 16);
  EXPECT_EQ(r[0].EnvShape, 10);
  EXPECT_EQ(r[0].Envelope, 32);
  EXPECT_EQ(r[0].Mixer, 0x18);
  // Tick 1: tone -2, noise on with shift -3; ornament 1 adds 1 on A (C#4, 450).
  EXPECT_EQ(r[1].ToneA, 448);
  EXPECT_EQ(r[1].AmplitudeA, 12);
  EXPECT_EQ(r[1].ToneB, 237);
  EXPECT_EQ(r[1].Noise, 29);
  EXPECT_EQ(r[1].Mixer, 0);
  // Line 3 (interrupt 9): note 37 plays the sample picked on line 1; tick 1 of sample 2 has
  // amplitude 1 and tone +1, and ornament 1 adds 1 again (D4, 428).
  EXPECT_EQ(r[10].ToneA, 429);
  EXPECT_EQ(r[10].AmplitudeA, 1);
}

TEST(FlsImport, DamagedFilesNeverBreakTheModule) {
  int converted = 0;
  for (const Image& base : {BuildFls(), SavedAt(BuildFls(), 0x8000)}) {
    ForDamagedCopies(base, 1500, 11, [&](uint8_t* data, size_t size) {
      if (!PrepareFLSImage(data, size)) return;
      auto m = NewModule();
      if (!ImportFLS(data, size, *m)) return;
      ++converted;
      const std::string fault = RangeFault(*m);
      ASSERT_EQ(fault, "") << "size " << size;
    });
  }
  EXPECT_GT(converted, 500);
  // The converter alone takes any image, prepared or not.
  ForDamagedCopies(SavedAt(BuildFls(), 0x8000), 1000, 13, [&](uint8_t* data, size_t size) {
    auto m = NewModule();
    if (ImportFLS(data, size, *m)) {
      ASSERT_EQ(RangeFault(*m), "");
    }
  });
}

}  // namespace
}  // namespace nebrix
