#include "formats/ftc_import.h"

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

constexpr int kPatternTable = 0x200;

// Positions (0, 0), (0, 3), (0, 0), (1, -2); loop byte 5, past the last position.
//
// Pattern 0: A plays sample 4 with ornament 2 at volume 12, then picks sample 0 with a skip of 1,
// plays a glissando of -5,
// a portamento that ends on sound off and one cancelled by a skip; B sets noise base 5, volume 0,
// envelope 10 with period 0x456 and plays sample 0; C sets speed 2.
// Pattern 1: A plays ornament 0 (a single 0) on notes that leave the note range after the
// transposition; B switches to ornament 4; C picks sample 7, whose length byte is out of range.
Image BuildFtc() {
  Image img;
  img.Text(8, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345AUTHOR12  ");
  img.Byte(50, 59).Byte(69, 4).Byte(70, 5).Word(75, kPatternTable);
  for (int k = 0; k < 32; ++k) img.Word(82 + 2 * k, 0x620);
  img.Word(82 + 2 * 4, 0x600).Word(82 + 2 * 7, 0x640);
  for (int k = 0; k < 33; ++k) img.Word(146 + 2 * k, 0x540);
  img.Word(146 + 2 * 2, 0x500).Word(146 + 2 * 4, 0x520);
  img.Bytes(212, {0, 0, 0, 3, 0, 0, 1, 0xFE, 255});

  img.Word(kPatternTable, 0x300).Word(kPatternTable + 2, 0x340).Word(kPatternTable + 4, 0x380);
  img.Word(kPatternTable + 6, 0x3C0).Word(kPatternTable + 8, 0x3E0);
  img.Word(kPatternTable + 10, 0x3F0);
  img.Bytes(0x300, {0x04, 0xCE, 0x2C, 0x84, 0x00, 0x41, 0xED, 0xFB, 0xFF, 0x88, 0xEE, 0x07, 0x30,
                    0xEE, 0x07, 0x40, 0xFF});
  img.Bytes(0x340, {0xEF, 0x05, 0x20, 0x3A, 0x56, 0x04, 0x00, 0x78, 0x47});
  img.Bytes(0x380, {0xF3, 0x02, 0x5F});
  img.Bytes(0x3C0, {0xCC, 0x61, 0xCB, 0xFF});
  img.Bytes(0x3E0, {0x40, 0xD0, 0x40});
  img.Bytes(0x3F0, {0x07, 0x45});

  // Ornament 2: absolute 0, then +4 and -4 relative, looping from entry 1.
  img.Bytes(0x500, {0, 1, 2, 0x00, 0, 0x40, 4, 0x40, 0xFC});
  // Ornament 4: +30 relative, looping on itself.
  img.Bytes(0x520, {0, 0, 0, 0x40, 30});
  // Ornament 0: a single absolute 0.
  img.Bytes(0x540, {0, 0, 0, 0x00, 0});

  // Sample 4: three ticks, loop on tick 1.
  img.Bytes(0x600, {0, 1, 2});
  img.Bytes(0x603, {0x40, 0x10, 0x00, 0x0F, 0x00});  // tone +16, amplitude 15
  img.Bytes(0x608, {0x40, 0xFF, 0x8F, 0x6E, 0x03});  // tone -1 kept, envelope -3, slide up
  img.Bytes(0x60D, {0x9D, 0x00, 0x40, 0x38, 0x55});  // tone off, noise -3 kept, slide down
  // Sample 0: one tick of amplitude 10.
  img.Bytes(0x620, {0, 0, 0, 0x40, 0x00, 0x00, 0x0A, 0x00});
  // Sample 7: a length byte of 64.
  img.Bytes(0x640, {0, 0, 64});
  return img;
}

std::unique_ptr<TModule> Convert(const Image& img, bool* ok = nullptr) {
  auto m = NewModule();
  const bool r = ImportFTC(img.Data(), img.Size(), *m);
  if (ok) *ok = r;
  return m;
}

TEST(FtcImport, HeaderAndPositions) {
  bool ok = false;
  auto m = Convert(BuildFtc(), &ok);
  ASSERT_TRUE(ok);
  // 40 characters of text: the first 32 are the title, the rest the author.
  EXPECT_EQ(m->Title, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
  EXPECT_EQ(m->Author, "AUTHOR12");
  EXPECT_EQ(m->NoteTable, 1);
  EXPECT_EQ(m->Speed, 4);
  ASSERT_EQ(m->Positions.Length, 4);
  const std::vector<int> expected = {0, 1, 0, 2};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(m->Positions.Value[i], expected[i]) << i;
  EXPECT_EQ(m->Positions.Loop, 3);
  EXPECT_FALSE(m->Patterns[3]);
  EXPECT_EQ(RangeFault(*m), "");
}

TEST(FtcImport, CellsCommandsAndSkips) {
  auto m = Convert(BuildFtc());
  const TPattern& p = *m->Patterns[0];
  ASSERT_EQ(p.Length, 8);
  EXPECT_EQ(p.Items[0].Channel[0], MakeCell(36, 1, 15, 1, 12));
  EXPECT_EQ(p.Items[1].Channel[0], MakeCell(-1, 2));
  // The glissando word -5 is command 2 with parameter 5. The sample picked on line 1, without
  // a note, goes to this note, since the module takes samples only with notes.
  EXPECT_EQ(p.Items[3].Channel[0], MakeCell(40, 2, 0, 0, 0, 2, 1, 5));
  EXPECT_EQ(p.Items[5].Channel[0], MakeCell(kSoundOff, 0, 0, 0, 0, 3, 1, 7));
  EXPECT_EQ(p.Items[7].Channel[0], MakeCell(-1));  // the skip cancelled the portamento
  for (int l : {2, 4, 6}) EXPECT_EQ(p.Items[l].Channel[0], MakeCell(-1)) << l;
  // Volume 0 is written as 1; the envelope cell takes the channel's current ornament (none).
  EXPECT_EQ(p.Items[0].Channel[1], MakeCell(24, 2, 10, 0, 1));
  EXPECT_EQ(p.Items[0].Envelope, 0x456);
  EXPECT_EQ(p.Items[0].Channel[2], MakeCell(-1, 0, 0, 0, 0, 11, 0, 2));
  for (int l = 0; l < 8; ++l) EXPECT_EQ(p.Items[l].Noise, 5) << l;

  // The same pattern transposed by 3 is a pattern of its own.
  const TPattern& t = *m->Patterns[1];
  ASSERT_EQ(t.Length, 8);
  EXPECT_EQ(t.Items[0].Channel[0].Note, 39);
  EXPECT_EQ(t.Items[3].Channel[0].Note, 43);
  EXPECT_EQ(t.Items[0].Channel[1].Note, 27);
}

TEST(FtcImport, TranspositionClampsAndOrnamentRenumbering) {
  auto m = Convert(BuildFtc());
  const TPattern& p = *m->Patterns[2];
  ASSERT_EQ(p.Length, 2);
  // Ornament 0 unrolls to a single 0: it is not created, its cells get 0 (with envelope 15,
  // which switches ornaments off), and ornament 4 takes number 2.
  EXPECT_EQ(p.Items[0].Channel[0], MakeCell(0, 0, 15, 0));  // note 1 - 2
  EXPECT_EQ(p.Items[1].Channel[0], MakeCell(95));           // note 107 - 2
  EXPECT_EQ(p.Items[1].Channel[1], MakeCell(-1, 0, 15, 2));
  // Sample 7 is the third used, but its length byte is out of range: it stays absent.
  EXPECT_EQ(p.Items[0].Channel[2].Sample, 3);
  EXPECT_TRUE(m->Samples[1] && m->Samples[2]);
  EXPECT_FALSE(m->Samples[3]);
  for (int l = 0; l < 2; ++l) EXPECT_EQ(p.Items[l].Noise, 0) << l;
}

TEST(FtcImport, SampleTickBits) {
  auto m = Convert(BuildFtc());
  const TSample& s = *m->Samples[1];
  EXPECT_EQ(s.Length, 3);
  EXPECT_EQ(s.Loop, 1);
  TSampleTick t0;
  t0.ToneShift = 16;
  t0.ToneOn = true;
  t0.Amplitude = 15;
  EXPECT_EQ(s.Items[0], t0);
  TSampleTick t1;
  t1.ToneShift = -1;
  t1.ToneOn = t1.ToneAccumulate = true;
  t1.Amplitude = 14;
  t1.AmplitudeSlide = t1.AmplitudeSlideUp = true;
  t1.EnvelopeOn = true;
  t1.EnvNoiseShift = -3;
  EXPECT_EQ(s.Items[1], t1);
  TSampleTick t2;
  t2.Amplitude = 8;
  t2.AmplitudeSlide = true;
  t2.NoiseOn = true;
  t2.EnvNoiseShift = -3;
  t2.EnvNoiseAccumulate = true;
  EXPECT_EQ(s.Items[2], t2);
  ASSERT_TRUE(m->Samples[2]);
  EXPECT_EQ(m->Samples[2]->Length, 1);
  EXPECT_EQ(m->Samples[2]->Items[0].Amplitude, 10);
}

TEST(FtcImport, OrnamentsUnrolled) {
  auto m = Convert(BuildFtc());
  // 0, +4, -4 looping from entry 1: the offset at the loop start repeats after one round.
  ASSERT_TRUE(m->Ornaments[1]);
  const TOrnament& o1 = *m->Ornaments[1];
  ASSERT_EQ(o1.Length, 3);
  EXPECT_EQ(o1.Loop, 1);
  EXPECT_EQ(o1.Items[0], 0);
  EXPECT_EQ(o1.Items[1], 4);
  EXPECT_EQ(o1.Items[2], 0);
  // +30 relative, looping: 30, 60, 90, then 120 leaves -95..95.
  ASSERT_TRUE(m->Ornaments[2]);
  const TOrnament& o2 = *m->Ornaments[2];
  ASSERT_EQ(o2.Length, 3);
  EXPECT_EQ(o2.Loop, 0);
  EXPECT_EQ(o2.Items[0], 30);
  EXPECT_EQ(o2.Items[1], 60);
  EXPECT_EQ(o2.Items[2], 90);
  EXPECT_FALSE(m->Ornaments[3]);
}

TEST(FtcImport, AbsoluteOrnamentLoopEndsAtOneRound) {
  Image img = BuildFtc();
  img.Bytes(0x500, {0, 0, 1, 0x00, 12, 0x00, 5});  // absolute 12, 5, looping from entry 0
  auto m = Convert(img);
  const TOrnament& o = *m->Ornaments[1];
  ASSERT_EQ(o.Length, 2);
  EXPECT_EQ(o.Items[0], 12);
  EXPECT_EQ(o.Items[1], 5);
  EXPECT_EQ(o.Loop, 0);
}

TEST(FtcImport, NoteTableByte) {
  struct Case {
    int byte, table;
  };
  for (const Case& c : {Case{0, 0}, Case{2, 2}, Case{3, 3}, Case{4, 1}, Case{59, 1}}) {
    Image img = BuildFtc();
    img.Byte(50, c.byte);
    EXPECT_EQ(Convert(img)->NoteTable, c.table) << c.byte;
  }
}

TEST(FtcImport, ShortTitleHasNoAuthor) {
  Image img = BuildFtc();
  img.Text(8, "  My Song                                 ");
  auto m = Convert(img);
  EXPECT_EQ(m->Title, "My Song");
  EXPECT_EQ(m->Author, "");
}

TEST(FtcImport, PositiveGlissandoIsCommand1) {
  Image img = BuildFtc();
  img.Bytes(0x307, {0x07, 0x01});  // word 0x0107: the parameter is its low byte
  EXPECT_EQ(Convert(img)->Patterns[0]->Items[3].Channel[0], MakeCell(40, 2, 0, 0, 0, 1, 1, 7));
}

TEST(FtcImport, MoreThan85PairsStopAtTheLimit) {
  Image img = BuildFtc();
  for (int i = 0; i < 90; ++i) img.Bytes(212 + 2 * i, {0, i});
  img.Byte(212 + 180, 255);
  bool ok = false;
  auto m = Convert(img, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(m->Positions.Length, 85);
  EXPECT_EQ(m->Positions.Loop, 5);
  EXPECT_EQ(m->Patterns[84]->Items[0].Channel[0].Note, std::min(36 + 84, 95));
  EXPECT_EQ(RangeFault(*m), "");
}

TEST(FtcImport, PatternRecordOutsideTheFileEndsThePositions) {
  Image img = BuildFtc();
  img.Byte(212 + 6, 200);  // pattern 200's record lies past the end of the file
  auto m = Convert(img);
  EXPECT_EQ(m->Positions.Length, 3);
  EXPECT_EQ(m->Positions.Loop, 2);
}

TEST(FtcImport, DataRunningOffTheFile) {
  Image img = BuildFtc();
  bool ok = false;
  img.SetSize(0x307);  // channel A's third group is cut, and B and C lie outside: line 0 fails
  auto m = Convert(img, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(m->Patterns[0]->Length, 0);

  img.SetSize(0x606);  // sample 4's ticks are cut, sample 0 lies outside
  m = Convert(img);
  EXPECT_EQ(m->Patterns[0]->Length, 8);
  EXPECT_FALSE(m->Samples[1]);
  EXPECT_FALSE(m->Samples[2]);

  // Pattern 1's channel A moved to the end of the file and cut after its first group.
  img.Word(kPatternTable + 6, 0x700).Bytes(0x700, {0xCC, 0x61, 0xCB}).SetSize(0x702);
  m = Convert(img);
  EXPECT_EQ(m->Patterns[2]->Length, 1);
  EXPECT_EQ(m->Patterns[2]->Items[0].Channel[0].Note, 0);
  EXPECT_EQ(RangeFault(*m), "");
}

TEST(FtcImport, HeaderOutsideTheFileFails) {
  Image img = BuildFtc();
  img.SetSize(211);
  bool ok = true;
  Convert(img, &ok);
  EXPECT_FALSE(ok);
}

TEST(FtcImport, ConvertedModulePlays) {
  const Image img = BuildFtc();
  auto m = test_support::LoadThroughFile(img.Data(), img.Size(), ".ftc");
  ASSERT_TRUE(m);
  test_support::PlayRig rig({m.get()});
  ASSERT_TRUE(rig.Start());
  const std::vector<TRegisters> r = rig.Run(8);
  // Line 0: A note 36 (479) + 16 at volume 12; B note 24 (958), amplitude 10 at volume 1,
  // envelope 10 with period 0x456; noise base 5; tone on and noise off in A and B.
  EXPECT_EQ(r[0].ToneA, 495);
  EXPECT_EQ(r[0].AmplitudeA, 12);
  EXPECT_EQ(r[0].ToneB, 958);
  EXPECT_EQ(r[0].AmplitudeB, kVolumeTable[1][10]);
  EXPECT_EQ(r[0].EnvShape, 10);
  EXPECT_EQ(r[0].Envelope, 0x456);
  EXPECT_EQ(r[0].Noise, 5);
  EXPECT_EQ(r[0].Mixer, 0x18);
  // Tick 1: tone -1 kept, ornament +4 (E4, 379), envelope shift -3, amplitude 14 slid to 15.
  EXPECT_EQ(r[1].ToneA, 378);
  EXPECT_EQ(r[1].Envelope, 0x453);
  EXPECT_EQ(r[1].AmplitudeA, 12);
  // Speed 2 from channel C: line 1 on interrupt 2. Tick 2: tone off, noise -3 from base 5.
  EXPECT_EQ(r[2].ToneA, 478);
  EXPECT_EQ(r[2].AmplitudeA, kVolumeTable[12][8]);
  EXPECT_EQ(r[2].Noise, 2);
  EXPECT_EQ(r[2].Mixer, 0x11);
  // Back to tick 1 and ornament entry 1: the kept tone reaches -2.
  EXPECT_EQ(r[3].ToneA, 377);
  // Line 3 on interrupt 6: note 40 (379) with sample 0, picked on line 1 (no tone shift,
  // amplitude 10); then the glissando lowers the period by 5 a tick, under ornament +4 (G#4,
  // 300).
  EXPECT_EQ(r[6].ToneA, 379);
  EXPECT_EQ(r[6].AmplitudeA, kVolumeTable[12][10]);
  EXPECT_EQ(r[7].ToneA, 300 - 5);
}

TEST(FtcImport, DamagedFilesNeverBreakTheModule) {
  int converted = 0;
  ForDamagedCopies(BuildFtc(), 3000, 7, [&](const uint8_t* data, size_t size) {
    auto m = NewModule();
    if (!ImportFTC(data, size, *m)) return;
    ++converted;
    const std::string fault = RangeFault(*m);
    ASSERT_EQ(fault, "") << "size " << size;
  });
  EXPECT_GT(converted, 1000);
}

}  // namespace
}  // namespace nebrix
