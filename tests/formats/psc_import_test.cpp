#include "formats/psc_import.h"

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

constexpr int kList = 0x100;
constexpr int kOrnamentTable = 0x180;

void Entry(Image& img, int index, int lines, int a, int b, int c) {
  const int e = kList + 1 + 8 * index;
  img.Byte(e, lines).Word(e + 1, a).Word(e + 3, b).Word(e + 5, c).Byte(e + 7, 0);
}

// A sample table entry in the newer layout, which counts from the sample table.
void SampleAt(Image& img, int fileSample, int address) {
  img.Word(76 + 2 * fileSample, address - 76);
}

// Two patterns over three positions (the second a repeat of the first), loop on position 1.
//
// Pattern 0: A plays sample 5 and ornament 3 at volume 12, clears the ornament, then sound off;
// B sets a noise step of 2; C picks sample 2 (whose entry turns noise on) and ornament 0 (a
// single 0) on line 0 without a note, and plays a note on line 2.
// Pattern 1: A sets speed 6 and a volume slide of -1, then stops it on a note; B sets envelope 14
// with period 0x123, enters envelope mode, plays two notes (the second with ornament 7), then
// leaves it.
Image BuildPsc() {
  Image img;
  img.Byte(8, '4');
  img.Text(25, "Test Song           ").Text(49, "Somebody            ");
  img.Word(71, kList).Byte(73, 3).Word(74, kOrnamentTable);
  for (int k = 0; k < 32; ++k) SampleAt(img, k, 0x300);
  Entry(img, 0, 4, 0x200, 0x220, 0x240);
  Entry(img, 1, 4, 0x200, 0x220, 0x240);
  Entry(img, 2, 5, 0x280, 0x2A0, 0x2C0);
  img.Byte(kList + 1 + 24, 255).Word(kList + 1 + 24 + 1, kList + 1 + 8);

  img.Bytes(0x200, {0x85, 0xA3, 0x63, 0x24, 0x6F, 0xC1, 0x7C, 0xC0});
  img.Bytes(0x220, {0x7B, 0x02, 0xC3});
  img.Bytes(0x240, {0x82, 0xA0, 0xC1, 0x30, 0xC0});
  img.Bytes(0x280, {0x6E, 0x06, 0x70, 0x7F, 0xC3, 0x70, 0x00, 0x30});
  img.Bytes(0x2A0, {0x7A, 0x0E, 0x23, 0x01, 0x57, 0x18, 0xA7, 0x19, 0x60, 0xC1});
  img.Bytes(0x2C0, {0xC4});

  // Sample 5: tone on; an entry with a +2 tone step and an amplitude slide down; loops on 0.
  SampleAt(img, 5, 0x300);
  img.Bytes(0x300, {0x00, 0x00, 0x05, 0x0F, 0x78, 0x00});
  img.Bytes(0x306, {0x02, 0x00, 0x00, 0x0E, 0x9C, 0x00});
  // Sample 2: one entry with noise and envelope on, tone off, shift -3, that stops.
  SampleAt(img, 2, 0x340);
  img.Bytes(0x340, {0xFF, 0xFF, 0xFD, 0x0A, 0x41, 0x00});

  for (int k = 0; k < 32; ++k) img.Word(kOrnamentTable + 2 * k, 0x3B0);
  img.Word(kOrnamentTable + 2 * 3, 0x3A0).Bytes(0x3A0, {0x60, 3, 0x80, 4});
  img.Word(kOrnamentTable + 2 * 0, 0x3B0).Bytes(0x3B0, {0x40, 0});
  img.Word(kOrnamentTable + 2 * 7, 0x3C0).Bytes(0x3C0, {0xE0, 2, 0x60, 0xFF, 0x80, 1});
  return img;
}

std::unique_ptr<TModule> Convert(const Image& img, bool* ok = nullptr) {
  auto m = NewModule();
  const bool r = ImportPSC(img.Data(), img.Size(), *m);
  if (ok) *ok = r;
  return m;
}

TEST(PscImport, HeaderPositionsAndSharedPatterns) {
  bool ok = false;
  auto m = Convert(BuildPsc(), &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(m->Title, "Test Song");
  EXPECT_EQ(m->Author, "Somebody");
  EXPECT_EQ(m->NoteTable, 1);
  EXPECT_EQ(m->Speed, 3);
  ASSERT_EQ(m->Positions.Length, 3);
  EXPECT_EQ(m->Positions.Value[0], 0);
  EXPECT_EQ(m->Positions.Value[1], 0);
  EXPECT_EQ(m->Positions.Value[2], 1);
  EXPECT_EQ(m->Positions.Loop, 1);
  EXPECT_TRUE(m->Patterns[0] && m->Patterns[1]);
  EXPECT_FALSE(m->Patterns[2]);
  EXPECT_EQ(RangeFault(*m), "");
}

TEST(PscImport, CellsAndNoiseAccumulator) {
  auto m = Convert(BuildPsc());
  const TPattern& p = *m->Patterns[0];
  ASSERT_EQ(p.Length, 4);
  // Ornament 3 is the first used (module 1); the envelope 15 makes the ornament take effect.
  EXPECT_EQ(p.Items[0].Channel[0], MakeCell(36, 1, 15, 1, 12));
  // 0x6F clears the ornament on the skip that follows; that group covers lines 1 and 2.
  EXPECT_EQ(p.Items[1].Channel[0], MakeCell(-1, 0, 15, 0));
  EXPECT_EQ(p.Items[2].Channel[0], MakeCell(-1));
  EXPECT_EQ(p.Items[3].Channel[0], MakeCell(kSoundOff));
  // Sample 2 is the second used. Picked without a note, it goes to the next note too, since
  // the module takes samples only with notes; the first note of a channel writes its volume.
  EXPECT_EQ(p.Items[0].Channel[2], MakeCell(-1, 2, 15, 0));
  EXPECT_EQ(p.Items[2].Channel[2], MakeCell(48, 2, 0, 0, 15));
  // Ornament 0 is removed by the renumbering; the cell above still switches ornaments off.
  for (int l = 0; l < 4; ++l) EXPECT_EQ(p.Items[l].Channel[1], MakeCell(-1)) << l;
  // Step 2 from channel B; the note of a noise sample on line 2 starts the count again.
  EXPECT_EQ(p.Items[0].Noise, 2);
  EXPECT_EQ(p.Items[1].Noise, 4);
  EXPECT_EQ(p.Items[2].Noise, 2);
  EXPECT_EQ(p.Items[3].Noise, 4);
}

TEST(PscImport, VolumeSlideTempoAndEnvelopeMode) {
  auto m = Convert(BuildPsc());
  const TPattern& p = *m->Patterns[1];
  ASSERT_EQ(p.Length, 5);
  // Speed 6 with a slide of one step per interrupt: 6 volume steps a line, from the next line.
  EXPECT_EQ(p.Items[0].Channel[0], MakeCell(-1, 0, 0, 0, 0, 11, 0, 6));
  EXPECT_EQ(p.Items[1].Channel[0].Volume, 9);
  EXPECT_EQ(p.Items[2].Channel[0].Volume, 3);
  EXPECT_EQ(p.Items[3].Channel[0].Volume, 0);
  // A slide that reaches 0 writes 0 (which keeps the volume) but the volume stays 3, so the
  // note that ends the slide gets 3 written.
  EXPECT_EQ(p.Items[4].Channel[0], MakeCell(48, 0, 0, 0, 3));
  // Envelope mode: notes take the current shape and period, the ornament change keeps the
  // envelope on, and a volume byte leaves envelope mode with envelope 15.
  EXPECT_EQ(p.Items[0].Channel[1], MakeCell(24, 0, 14, 0, 15));
  EXPECT_EQ(p.Items[1].Channel[1], MakeCell(25, 0, 14, 2));
  EXPECT_EQ(p.Items[2].Channel[1], MakeCell(-1, 0, 15, 2, 9));
  EXPECT_EQ(p.Items[0].Envelope, 0x123);
  EXPECT_EQ(p.Items[1].Envelope, 0x123);
  EXPECT_EQ(p.Items[2].Envelope, 0);
  // The noise step starts at 0 in every pattern.
  for (int l = 0; l < 5; ++l) EXPECT_EQ(p.Items[l].Noise, 0);
}

TEST(PscImport, SamplesInOrderOfFirstUse) {
  auto m = Convert(BuildPsc());
  ASSERT_TRUE(m->Samples[1] && m->Samples[2]);
  EXPECT_FALSE(m->Samples[3]);
  const TSample& s1 = *m->Samples[1];
  EXPECT_EQ(s1.Length, 2);
  EXPECT_EQ(s1.Loop, 0);
  TSampleTick t0;
  t0.ToneAccumulate = t0.EnvNoiseAccumulate = t0.ToneOn = true;
  t0.Amplitude = 15;  // its offset byte 5 is dropped: neither noise nor envelope is on
  EXPECT_EQ(s1.Items[0], t0);
  TSampleTick t1 = t0;
  t1.ToneShift = 2;
  t1.Amplitude = 14;
  t1.AmplitudeSlide = true;
  EXPECT_EQ(s1.Items[1], t1);

  // A last entry that stops gets a silent tick to rest on.
  const TSample& s2 = *m->Samples[2];
  EXPECT_EQ(s2.Length, 2);
  EXPECT_EQ(s2.Loop, 1);
  TSampleTick n0;
  n0.ToneShift = -1;
  n0.ToneAccumulate = n0.EnvNoiseAccumulate = n0.NoiseOn = n0.EnvelopeOn = true;
  n0.EnvNoiseShift = -3;
  n0.Amplitude = 10;
  EXPECT_EQ(s2.Items[0], n0);
  EXPECT_EQ(s2.Items[1], TSampleTick{});
}

TEST(PscImport, OrnamentsUnrolledAndZeroOrnamentRemoved) {
  auto m = Convert(BuildPsc());
  // Ornament 3 (+3 looping, +4 last): 3, 7, 10, 14, ... while the sum stays within 85.
  ASSERT_TRUE(m->Ornaments[1]);
  const TOrnament& o1 = *m->Ornaments[1];
  ASSERT_EQ(o1.Length, 24);
  EXPECT_EQ(o1.Loop, 0);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(o1.Items[i], 3 + (i / 2) * 7 + (i % 2) * 4) << i;
  // Ornament 0 unrolls to a single 0: it is not created and ornament 7 moves down to 2. Its
  // +2, then -1 (loop) and +1 (last) gives 2, 1, 2 and repeats from the loop.
  ASSERT_TRUE(m->Ornaments[2]);
  const TOrnament& o2 = *m->Ornaments[2];
  ASSERT_EQ(o2.Length, 3);
  EXPECT_EQ(o2.Loop, 1);
  EXPECT_EQ(o2.Items[0], 2);
  EXPECT_EQ(o2.Items[1], 1);
  EXPECT_EQ(o2.Items[2], 2);
  EXPECT_FALSE(m->Ornaments[3]);
}

TEST(PscImport, OrnamentThatStopsHoldsItsLastOffset) {
  Image img = BuildPsc();
  img.Bytes(0x3A0, {0xE0, 3, 0x40, 4});  // +3, then +4 marked loop start and stop
  auto m = Convert(img);
  const TOrnament& o = *m->Ornaments[1];
  ASSERT_EQ(o.Length, 2);
  EXPECT_EQ(o.Items[0], 3);
  EXPECT_EQ(o.Items[1], 7);
  EXPECT_EQ(o.Loop, 1);
}

TEST(PscImport, SixteenOrnamentsDropTheSixteenth) {
  // Channel A uses ornaments 0..16 in turn, each +1 once and stopping (none is a single 0).
  Image img = BuildPsc();
  std::vector<int> stream;
  for (int k = 0; k <= 16; ++k) {
    img.Word(kOrnamentTable + 2 * k, 0x400 + 2 * k).Bytes(0x400 + 2 * k, {0x40, k + 1});
    stream.push_back(0xA0 + k);
    stream.push_back(0x24);
  }
  for (size_t i = 0; i < stream.size(); ++i) img.Byte(0x500 + i, stream[i]);
  img.Byte(kList + 1, 17).Word(kList + 2, 0x500);
  auto m = Convert(img);
  const TPattern& p = *m->Patterns[0];
  for (int k = 0; k < 15; ++k) {
    EXPECT_EQ(p.Items[k].Channel[0].Ornament, k + 1) << k;
    ASSERT_TRUE(m->Ornaments[k + 1]);
    EXPECT_EQ(m->Ornaments[k + 1]->Items[0], k + 1);
  }
  EXPECT_EQ(p.Items[15].Channel[0].Ornament, 0);   // the sixteenth, dropped
  EXPECT_EQ(p.Items[16].Channel[0].Ornament, 0);   // past the sixteen that are numbered
  EXPECT_EQ(p.Items[16].Channel[0].Envelope, 15);  // so the cell clears the ornament
  EXPECT_FALSE(m->Ornaments[16]);
}

TEST(PscImport, VersionDigitChoosesSampleTableBase) {
  struct Case {
    char version;
    int word;  // stored entry for a sample at 0x300
  };
  for (const Case& c : {Case{'2', 0x300}, Case{'0', 0x300}, Case{'4', 0x300 - 76}}) {
    Image img = BuildPsc();
    img.Byte(8, c.version).Word(76 + 2 * 5, c.word);
    auto m = Convert(img);
    ASSERT_TRUE(m->Samples[1]) << c.version;
    EXPECT_EQ(m->Samples[1]->Items[1].ToneShift, 2) << c.version;
  }
}

TEST(PscImport, EnvelopeShapeByte) {
  struct Case {
    int byte, shape;
  };
  for (const Case& c : {Case{0x00, 9}, Case{0x0F, 7}, Case{0x0E, 14}, Case{0x1A, 10}}) {
    Image img = BuildPsc();
    img.Byte(0x2A1, c.byte);
    auto m = Convert(img);
    EXPECT_EQ(m->Patterns[1]->Items[0].Channel[1].Envelope, c.shape) << c.byte;
  }
}

TEST(PscImport, LineCount255EndsThePositions) {
  Image img = BuildPsc();
  img.Byte(kList + 1 + 8, 255).Word(kList + 1 + 9, kList + 1);  // entry 1, loop on entry 0
  auto m = Convert(img);
  EXPECT_EQ(m->Positions.Length, 1);
  EXPECT_EQ(m->Positions.Loop, 0);
}

TEST(PscImport, LoopBeyondTheListIsLowered) {
  Image img = BuildPsc();
  img.Word(kList + 1 + 25, kList + 1 + 8 * 40);
  EXPECT_EQ(Convert(img)->Positions.Loop, 2);
}

TEST(PscImport, MoreThan85PatternsStopAtTheLimit) {
  Image img = BuildPsc();
  for (int i = 0; i < 90; ++i) Entry(img, i, 1, 0x600 + i, 0x2C0, 0x2C0);
  img.Byte(kList + 1 + 8 * 90, 255).Word(kList + 1 + 8 * 90 + 1, kList + 1);
  bool ok = false;
  auto m = Convert(img, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(m->Positions.Length, 85);
  EXPECT_TRUE(m->Patterns[84]);
  EXPECT_EQ(RangeFault(*m), "");
}

TEST(PscImport, HeaderOrPositionsOutsideTheFileFail) {
  Image img = BuildPsc();
  bool ok = true;
  Image shortImg = img;
  shortImg.SetSize(139);
  Convert(shortImg, &ok);
  EXPECT_FALSE(ok);
  img.Word(71, 0xFF00);
  Convert(img, &ok);
  EXPECT_FALSE(ok);
}

TEST(PscImport, StreamRunningOffTheFileFallsSilent) {
  Image img = BuildPsc();
  img.SetSize(0x206);  // channel A's third group is cut; B and C lie outside
  bool ok = false;
  auto m = Convert(img, &ok);
  ASSERT_TRUE(ok);
  const TPattern& p = *m->Patterns[0];
  EXPECT_EQ(p.Length, 4);
  EXPECT_EQ(p.Items[0].Channel[0].Note, 36);
  EXPECT_EQ(p.Items[3].Channel[0], MakeCell(-1));
  EXPECT_FALSE(m->Samples[1]);  // its entries lie past the end
  EXPECT_EQ(RangeFault(*m), "");
}

TEST(PscImport, ConvertedModulePlays) {
  const Image img = BuildPsc();
  auto m = test_support::LoadThroughFile(img.Data(), img.Size(), ".psc");
  ASSERT_TRUE(m);
  test_support::PlayRig rig({m.get()});
  ASSERT_TRUE(rig.Start());
  const std::vector<TRegisters> r = rig.Run(7);
  // Line 0: note 36 with ornament offset 3 (D#4 of note table 1, period 400), sample tick 0
  // (amplitude 15) at volume 12; channels B and C are silent, tone A on, noise A off.
  EXPECT_EQ(r[0].ToneA, 400);
  EXPECT_EQ(r[0].AmplitudeA, 12);
  EXPECT_EQ(r[0].AmplitudeB, 0);
  EXPECT_EQ(r[0].Mixer, 0x08);
  EXPECT_EQ(r[0].Noise, 2);
  // Tick 1: tone +2 kept, ornament +7 (G4, 318), amplitude 14 slid down to 13 at volume 12.
  EXPECT_EQ(r[1].ToneA, 320);
  EXPECT_EQ(r[1].AmplitudeA, kVolumeTable[12][13]);
  // Back to tick 0 with the +2 kept, ornament +10 (A#4, 266); the slide stays at -1.
  EXPECT_EQ(r[2].ToneA, 268);
  EXPECT_EQ(r[2].AmplitudeA, kVolumeTable[12][14]);
  // Line 1 clears the ornament: note 36 (479) plus the tone kept from two more steps.
  EXPECT_EQ(r[3].ToneA, 483);
  EXPECT_EQ(r[3].Noise, 4);
  // Line 2: channel C plays sample 2, tone off, noise on with shift -3 from base 2.
  EXPECT_EQ(r[6].AmplitudeC, 10);
  EXPECT_EQ(r[6].Mixer, 0x08 | 0x04);
  EXPECT_EQ(r[6].Noise, (2 - 3 + 32) % 32);
}

TEST(PscImport, DamagedFilesNeverBreakTheModule) {
  const Image base = BuildPsc();
  int converted = 0;
  ForDamagedCopies(base, 3000, 5, [&](const uint8_t* data, size_t size) {
    auto m = NewModule();
    if (!ImportPSC(data, size, *m)) return;
    ++converted;
    const std::string fault = RangeFault(*m);
    ASSERT_EQ(fault, "") << "size " << size;
  });
  EXPECT_GT(converted, 1000);
}

}  // namespace
}  // namespace nebrix
