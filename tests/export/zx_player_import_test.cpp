// Modules that came in through the importers play on the Spectrum as in the editor: an STC and a
// PT2 image built here, imported, compiled and played by the Z80 player.
#include <gtest/gtest.h>

#include <vector>

#include "export/zx_player_rig.h"
#include "formats/image_builder.h"
#include "formats/pt2_import.h"
#include "formats/stc_import.h"

namespace nebrix {
namespace {

using test::ImageBuilder;
using test_support::CompileAndReload;
using test_support::ExpectFramesMatch;
using test_support::TCompiled;

// Two byte images are written by hand, and each goes through its importer, the PT3 compiler, a
// reload and the frame comparison, so trouble at one stage shows as a failed import or a differing
// frame. Both image builders put their tables at computed offsets and move a running offset past
// the channel streams. PutStream advances that offset through its reference, so a caller has to
// note where a stream starts before writing it. The noted starts then fill the pattern table.
void PutStream(ImageBuilder& img, size_t& at, const std::vector<int>& bytes) {
  for (int b : bytes) img.Byte(at++, static_cast<uint8_t>(b));
}

// Sound Tracker: samples 32 ticks long with a loop section, ornaments, transposed positions,
// envelopes with one-byte periods, skips.
ImageBuilder StcImage() {
  ImageBuilder img;
  // The sections follow each other without gaps: positions at 27 + 16 * 99 = 1611, ornaments at
  // 1618, patterns at 2146 and streams at 2161. The final + 1 is the 0xFF that closes the pattern
  // table.
  constexpr size_t kPositions = 27 + 16 * 99, kOrnaments = kPositions + 7,
                   kPatterns = kOrnaments + 16 * 33, kStreams = kPatterns + 2 * 7 + 1;
  img.Byte(0, 3).Word(1, kPositions).Word(3, kOrnaments).Word(5, kPatterns);
  img.Text(7, "SONG BY ST COMPILE");
  for (int n = 0; n < 16; ++n) {
    const size_t rec = 27 + 99 * static_cast<size_t>(n);
    img.Byte(rec, static_cast<uint8_t>(n));
    for (int k = 0; k < 32; ++k) {
      const int amplitude = 15 - (k + n) % 8;
      const int shift = (k * 3 + n) % 40;
      const bool noise = n == 2 && k % 4 == 0;
      // The shift stays below 40, so its high bits in the first byte are always 0 here.
      img.Bytes(rec + 1 + 3 * k,
                {amplitude | (shift >> 8) << 4,
                 (noise ? k % 32 : 0) | (k % 2 ? 0x20 : 0) | (noise ? 0 : 0x80), shift & 0xFF});
    }
    // A record is one number byte and 32 * 3 tick bytes, which puts the loop pair at offsets 97
    // and 98.
    if (n == 1) img.Bytes(rec + 97, {5, 3});  // loop of ticks 4..7 after the 32 ticks
    if (n == 2) img.Bytes(rec + 97, {32, 1});
  }
  img.Bytes(kPositions, {2, 0, 0, 1, 0, 0, 5});  // three positions: (0, 0), (1, 0), (0, 5)
  for (int n = 0; n < 16; ++n) {
    const size_t rec = kOrnaments + 33 * static_cast<size_t>(n);
    img.Byte(rec, static_cast<uint8_t>(n));
    for (int k = 0; k < 32; ++k) img.Byte(rec + 1 + k, static_cast<uint8_t>(n ? (k % 3) * n : 0));
  }
  size_t at = kStreams;
  const size_t a0 = at;
  // Only the streams of the first channel end in 0xFF; the other two just stop.
  PutStream(img, at, {0x61, 0x71, 24, 0xA2, 0x81, 26, 0x62, 0x84, 0x30, 36, 0x82, 0x80, 28, 0xFF});
  const size_t b0 = at;
  PutStream(img, at, {0x60, 12, 0xA1, 0x63, 14, 0x80, 0x7F, 15, 0x81, 40, 50, 0x81});
  const size_t c0 = at;
  PutStream(img, at, {0xA3, 0x62, 48, 0x81, 0x8A, 0x11, 60, 0x81, 0x80});
  const size_t a1 = at;
  PutStream(img, at, {0x64, 0x72, 30, 0x81, 0x80, 31, 0xFF});
  const size_t b1 = at;
  PutStream(img, at, {0xA4, 0x65, 33, 0x81});
  img.Byte(kPatterns, 0).Word(kPatterns + 1, a0).Word(kPatterns + 3, b0).Word(kPatterns + 5, c0);
  img.Byte(kPatterns + 7, 1).Word(kPatterns + 8, a1).Word(kPatterns + 10, b1);
  // The third channel shares the stream of the second.
  img.Word(kPatterns + 12, b1);
  img.Byte(kPatterns + 14, 0xFF);
  // The total size goes into the header last, because it is known only once the streams are
  // written.
  img.Word(25, static_cast<uint16_t>(at));
  return img;
}

// ProTracker 2: noise base, volume, skips, ornaments, envelopes, glissando, portamento, tempo.
ImageBuilder Pt2Image() {
  ImageBuilder img;
  img.Byte(0, 4).Byte(2, 1);
  img.Text(101, "PT2 test");
  img.Bytes(131, {0, 1, 1, 0xFF});
  constexpr size_t kTable = 140;
  img.Word(99, kTable);
  // Two patterns of three words fill the 12 bytes of the table, so the streams start at 152.
  size_t at = kTable + 12;
  auto stream = [&](std::vector<int> bytes) {
    const size_t start = at;
    PutStream(img, at, bytes);
    return start;
  };
  const size_t a0 = stream({0xE1, 0x1F, 0x80 + 36, 0x21, 0x0E, 0xFD, 0x70, 0x62, 0x80 + 40, 0x0D,
                            0x05, 0, 0, 0x80 + 48, 0x70, 0xE0, 0x00});
  const size_t b0 = stream({0x05, 0x12, 0xE2, 0x1C, 0x80 + 24, 0x20, 0x74, 0x40, 0x00, 0x61,
                            0x80 + 30, 0x7F, 0x70, 0x0F, 0x03, 0x70, 0x0C, 0x80 + 31, 0x70});
  const size_t c0 = stream({0x23, 0xE3, 0x80 + 60, 0x0E, 0x07, 0x70});
  const size_t a1 = stream({0x22, 0xE2, 0x63, 0x80 + 50, 0x70, 0x80 + 52, 0x00});
  const size_t b1 = stream({0x25, 0xE1, 0x80 + 44, 0x70});
  img.Word(kTable, a0).Word(kTable + 2, b0).Word(kTable + 4, c0);
  img.Word(kTable + 6, a1).Word(kTable + 8, b1).Word(kTable + 10, b1);
  // Samples 1..3 and ornaments 1..3.
  for (int s = 1; s <= 3; ++s) {
    img.Word(3 + 2 * s, static_cast<uint16_t>(at));
    const int length = 4 + s;
    img.Bytes(at, {length, s - 1});
    at += 2;
    for (int k = 0; k < length; ++k) {
      const int shift = k * 5 * (s == 3 ? -1 : 1);
      const int mag = shift < 0 ? -shift : shift;
      const bool noise = s == 2 && k % 2 == 0;
      // The sign of the shift is a flag and its magnitude is stored apart. Sample 3 at k = 2 has
      // shift -10, which gives the bytes 0x31, 0xD0 and 10.
      img.Bytes(at, {(noise ? 0 : 1) | (s == 3 && k == 1 ? 2 : 0) | (shift >= 0 ? 4 : 0) |
                         ((k * 3) % 32) << 3,
                     (mag >> 8) | (15 - k) << 4, mag & 0xFF});
      at += 3;
    }
  }
  for (int o = 1; o <= 3; ++o) {
    img.Word(67 + 2 * o, static_cast<uint16_t>(at));
    img.Bytes(at, {3 + o, o - 1, 0, 12 * o, -o, 7});
    // The step covers the two header bytes and the 3 + o values the header declares.
    at += 2 + 3 + o;
  }
  return img;
}

TEST(ZXPlayerImported, SoundTrackerModule) {
  const ImageBuilder img = StcImage();
  auto m = NewModule();
  ASSERT_TRUE(ImportSTC(img.Data(), img.Size(), *m));
  ASSERT_GE(m->Positions.Length, 3);
  TCompiled c = CompileAndReload(*m);
  const auto stats = ExpectFramesMatch({&c}, 1);
  // Two silent traces would match as well, so more than half of the interrupts must be audible.
  EXPECT_GT(stats.audible, stats.frames / 2);
}

TEST(ZXPlayerImported, ProTracker2Module) {
  const ImageBuilder img = Pt2Image();
  auto m = NewModule();
  ASSERT_TRUE(ImportPT2(img.Data(), img.Size(), *m));
  // The position list holds 0, 1, 1 before its 0xFF, hence exactly three.
  ASSERT_EQ(m->Positions.Length, 3);
  EXPECT_EQ(m->FeaturesLevel, 0);
  TCompiled c = CompileAndReload(*m);
  const auto stats = ExpectFramesMatch({&c}, 1);
  EXPECT_GT(stats.audible, stats.frames / 2);
}

}  // namespace
}  // namespace nebrix
