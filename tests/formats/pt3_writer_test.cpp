#include "formats/pt3_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/pt3_reader.h"

namespace nebrix {
namespace {

using Bytes = std::vector<uint8_t>;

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
TChannelLine Cmd(int note, int command, int delay, int parameter) {
  return Cell(note, 0, 0, 0, 0, command, delay, parameter);
}

std::unique_ptr<TModule> ModuleWithPositions(const std::vector<int>& positions) {
  auto m = NewModule();
  m->FeaturesLevel = 1;
  for (size_t i = 0; i < positions.size(); ++i) m->Positions.Value[i] = positions[i];
  m->Positions.Length = static_cast<int>(positions.size());
  return m;
}

TPattern& AddPattern(TModule& m, int n, int length) {
  ValidatePattern(m, n);
  m.Patterns[n]->Length = length;
  return *m.Patterns[n];
}

size_t WordAt(const Bytes& b, size_t at) {
  return b.at(at) | b.at(at + 1) << 8;
}

Bytes Slice(const Bytes& b, size_t at, size_t n) {
  if (at + n > b.size()) return {};
  return Bytes(b.begin() + at, b.begin() + at + n);
}

// The offset of channel c's stream of compiled pattern p.
size_t StreamOffset(const Bytes& image, int p, int c) {
  return WordAt(image, WordAt(image, 103) + 6 * p + 2 * c);
}

Bytes Stream(const Bytes& image, int p, int c, size_t n) {
  return Slice(image, StreamOffset(image, p, c), n);
}

// ---- header ----

struct HeaderCase {
  bool nebrix;
  int level;
  const char* text;
};

class PT3WriterHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(PT3WriterHeader, ChoosesTheHeaderText) {
  auto m = ModuleWithPositions({});
  m->NebrixModuleHeader = GetParam().nebrix;
  m->FeaturesLevel = GetParam().level;
  const TPT3CompileResult r = CompilePT3(*m);
  ASSERT_TRUE(r.Ok()) << r.message;
  EXPECT_EQ(std::string(r.image.begin(), r.image.begin() + 30), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Choices, PT3WriterHeader,
                         ::testing::Values(HeaderCase{true, 1, "Nebrix Tracker II 1.0 module: "},
                                           HeaderCase{true, 0, "ProTracker 3.5 compilation of "},
                                           HeaderCase{true, 2, "ProTracker 3.7 compilation of "},
                                           HeaderCase{false, 0, "ProTracker 3.5 compilation of "},
                                           HeaderCase{false, 1, "ProTracker 3.6 compilation of "},
                                           HeaderCase{false, 2, "ProTracker 3.7 compilation of "}));

TEST(PT3Writer, WritesTextsAndHeaderFields) {
  auto m = ModuleWithPositions({0, 1, 0});
  m->Title = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";  // 40 characters
  m->Author = "Smith";
  m->NoteTable = 1;
  m->Speed = 5;
  m->Positions.Loop = 2;
  const TPT3CompileResult r = CompilePT3(*m);  // both patterns absent
  ASSERT_TRUE(r.Ok());
  const Bytes& b = r.image;
  EXPECT_EQ(std::string(b.begin() + 30, b.begin() + 62), "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
  EXPECT_EQ(std::string(b.begin() + 62, b.begin() + 66), " by ");
  EXPECT_EQ(std::string(b.begin() + 66, b.begin() + 99), "Smith" + std::string(28, ' '));
  EXPECT_EQ(b[99], 1);
  EXPECT_EQ(b[100], 5);
  EXPECT_EQ(b[101], 3);
  EXPECT_EQ(b[102], 2);
  EXPECT_EQ(WordAt(b, 103), 205u);
  EXPECT_EQ(Slice(b, 201, 4), (Bytes{0, 3, 0, 255}));
  // No sample is used; ornament 0 is always there.
  for (size_t i = 105; i < 169; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_NE(WordAt(b, 169), 0u);
  for (size_t i = 171; i < 201; ++i) EXPECT_EQ(b[i], 0) << i;
}

// ---- patterns and streams ----

TEST(PT3Writer, LaysOutStreamsSamplesAndOrnamentZero) {
  auto m = ModuleWithPositions({0});
  TPattern& p = AddPattern(*m, 0, 4);
  p.Items[0].Channel[0] = Cell(36, 1, 0, 15);
  p.Items[1].Channel[0] = Cell(37, 1);         // same sample: not repeated
  p.Items[3].Channel[0] = Cell(38, 0, 0, 15);  // same volume: not repeated
  p.Items[1].Noise = p.Items[2].Noise = p.Items[3].Noise = 5;

  const TPT3CompileResult r = CompilePT3(*m);
  ASSERT_TRUE(r.Ok());
  const Bytes& b = r.image;
  EXPECT_EQ(WordAt(b, 103), 203u);
  EXPECT_EQ(StreamOffset(b, 0, 0), 209u);
  EXPECT_EQ(Slice(b, 209, 12), (Bytes{0xD1, 0xCF, 0xB1, 1, 0x74, 0xB1, 2, 0x75, 0xB1, 1, 0x76, 0}));
  // Channel B carries the noise column and breaks its groups where the noise changes.
  EXPECT_EQ(StreamOffset(b, 0, 1), 221u);
  EXPECT_EQ(Slice(b, 221, 8), (Bytes{0xB1, 1, 0xD0, 0x25, 0xB1, 3, 0xD0, 0}));
  EXPECT_EQ(StreamOffset(b, 0, 2), 229u);
  EXPECT_EQ(Slice(b, 229, 4), (Bytes{0xB1, 4, 0xD0, 0}));
  // Sample 1 is selected but absent: the silent one-tick sample stands in.
  EXPECT_EQ(WordAt(b, 105 + 2), 233u);
  EXPECT_EQ(Slice(b, 233, 6), (Bytes{0, 1, 0x01, 0x90, 0, 0}));
  EXPECT_EQ(WordAt(b, 169), 239u);
  EXPECT_EQ(Slice(b, 239, 3), (Bytes{0, 1, 0}));
  EXPECT_EQ(b.size(), 242u);
}

TEST(PT3Writer, RenumbersUsedPatternsInOrderOfTheirNumbers) {
  auto m = ModuleWithPositions({5, 2, 5});
  AddPattern(*m, 2, 1).Items[0].Channel[0] = Cell(2);
  AddPattern(*m, 3, 1).Items[0].Channel[0] = Cell(3);  // not in the positions: dropped
  AddPattern(*m, 5, 1).Items[0].Channel[0] = Cell(5);
  const TPT3CompileResult r = CompilePT3(*m);
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(Slice(r.image, 201, 4), (Bytes{3, 0, 3, 255}));
  EXPECT_EQ(Stream(r.image, 0, 0, 4), (Bytes{0xB1, 1, 0x52, 0}));
  EXPECT_EQ(Stream(r.image, 1, 0, 4), (Bytes{0xB1, 1, 0x55, 0}));
  // Streams are laid out in the order they were made, which is the order of the positions:
  // old 5's A, the shared empty B/C, old 2's A.
  EXPECT_EQ(StreamOffset(r.image, 1, 0), WordAt(r.image, 103) + 12);
  EXPECT_EQ(StreamOffset(r.image, 1, 1), StreamOffset(r.image, 1, 0) + 4);
  EXPECT_EQ(StreamOffset(r.image, 0, 0), StreamOffset(r.image, 1, 1) + 4);
  EXPECT_EQ(StreamOffset(r.image, 0, 1), StreamOffset(r.image, 0, 2));
  EXPECT_EQ(StreamOffset(r.image, 0, 1), StreamOffset(r.image, 1, 1));
}

TEST(PT3Writer, AbsentPatternIs64SilentLinesAndStreamsAreShared) {
  auto m = ModuleWithPositions({0, 1, 7});
  for (int n : {0, 1}) {
    TPattern& p = AddPattern(*m, n, 2);
    p.Items[0].Channel[0] = Cell(36, 0, 0, 15);
    p.Items[1].Channel[0] = Cell(36);
  }
  const TPT3CompileResult r = CompilePT3(*m);
  ASSERT_TRUE(r.Ok());
  const Bytes& b = r.image;
  // The volume is emitted again in the second pattern: what the player holds is not assumed
  // across patterns. That leaves the two channel A streams equal, so they are one.
  EXPECT_EQ(Stream(b, 0, 0, 6), (Bytes{0xCF, 0xB1, 1, 0x74, 0x74, 0}));
  EXPECT_EQ(StreamOffset(b, 0, 0), StreamOffset(b, 1, 0));
  EXPECT_EQ(StreamOffset(b, 0, 1), StreamOffset(b, 0, 2));  // B and C hold the same data
  EXPECT_EQ(StreamOffset(b, 0, 1), StreamOffset(b, 1, 2));
  // Pattern 7 does not exist.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(Stream(b, 2, c, 4), (Bytes{0xB1, 64, 0xD0, 0})) << c;
  // Streams: A, the empty B/C, the absent pattern's.
  EXPECT_EQ(StreamOffset(b, 0, 0), WordAt(b, 103) + 18);
  EXPECT_EQ(StreamOffset(b, 0, 1), StreamOffset(b, 0, 0) + 6);
  EXPECT_EQ(StreamOffset(b, 2, 0), StreamOffset(b, 0, 1) + 4);
}

TEST(PT3Writer, EmitsOrnamentSampleAndEnvelopeChanges) {
  auto m = ModuleWithPositions({0});
  TPattern& p = AddPattern(*m, 0, 6);
  p.Items[0].Channel[0] = Cell(0, 2, 3, 0, 8);  // everything new, envelope shape: one form
  p.Items[0].Envelope = 0x0456;
  p.Items[1].Channel[0] = Cell(1, 4, 0, 0, 15);  // envelope off with ornament and sample
  p.Items[2].Channel[0] = Cell(2, 5, 6, 0, 15);  // envelope already off: nothing to switch
  p.Items[3].Channel[0] = Cell(-1, 0, 6);        // the same ornament again restarts it
  p.Items[4].Channel[0] = Cell(3, 0, 6, 0, 2);   // shape only; the ornament stays
  p.Items[4].Envelope = 0x0010;
  p.Items[5].Channel[0] = Cell(4, 0, 1, 0, 9);  // new ornament and shape, no sample
  p.Items[5].Envelope = 0x0100;
  const TPT3CompileResult r = CompilePT3(*m);
  ASSERT_TRUE(r.Ok());
  const Bytes expected = {0x18, 0x04, 0x56, 0x04, 0x43, 0xB1, 1, 0x50,  // line 0
                          0xF0, 0x08, 0x51,                             // line 1
                          0xD5, 0x46, 0x52,                             // line 2
                          0x46, 0xD0,                                   // line 3
                          0xB3, 0x00, 0x10, 0x53,                       // line 4
                          0x41, 0xBA, 0x01, 0x00, 0x54,                 // line 5
                          0x00};
  EXPECT_EQ(Stream(r.image, 0, 0, expected.size()), expected);
  // Only what the events select is stored.
  for (int s = 1; s <= 31; ++s)
    EXPECT_EQ(WordAt(r.image, 105 + 2 * s) != 0, s == 2 || s == 4 || s == 5) << "sample " << s;
  for (int o = 0; o <= 15; ++o)
    EXPECT_EQ(WordAt(r.image, 169 + 2 * o) != 0, o == 0 || o == 1 || o == 3 || o == 6)
        << "ornament " << o;
}

TEST(PT3Writer, MergesOnlyLinesThatChangeNothing) {
  auto m = ModuleWithPositions({0});
  TPattern& p = AddPattern(*m, 0, 6);
  p.Items[0].Channel[0] = Cell(0, 0, 0, 0, 15);   // envelope off: state now known
  p.Items[1].Channel[0] = Cell(-1, 0, 0, 0, 15);  // envelope off again: merged
  p.Items[2].Channel[0] = Cell(-1, 0, 0, 5);      // a volume: new group
  p.Items[3].Channel[0] = Cmd(-1, 11, 0, 0);      // tempo 0 does nothing: merged
  p.Items[4].Channel[0] = Cmd(-1, 11, 0, 4);      // a real tempo: new group
  p.Items[5].Channel[0] = Cell(-1, 0, 2);         // an ornament: new group
  const TPT3CompileResult r = CompilePT3(*m);
  ASSERT_TRUE(r.Ok());
  const Bytes expected = {0x40, 0xB0, 0xB1, 2,    0x50,  // lines 0-1
                          0xC5, 0xD0,                    // lines 2-3, same skip
                          0x09, 0xB1, 1,    0xD0, 4,     // line 4
                          0x42, 0xD0,                    // line 5
                          0x00};
  EXPECT_EQ(Stream(r.image, 0, 0, expected.size()), expected);
}

TEST(PT3Writer, NoteWithFourEmptyLinesIsOneGroupOfFive) {
  auto m = ModuleWithPositions({0});
  TPattern& p = AddPattern(*m, 0, 7);
  p.Items[0].Channel[0] = Cell(12, 1);
  p.Items[5].Channel[0] = Cell(13);
  p.Items[6].Channel[0] = Cell(14);
  const TPT3CompileResult r = CompilePT3(*m);
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(Stream(r.image, 0, 0, 9), (Bytes{0xD1, 0xB1, 5, 0x5C, 0xB1, 1, 0x5D, 0x5E, 0}));
}

TEST(PT3Writer, EmitsSpecialCommandsWithTheirParameters) {
  auto m = ModuleWithPositions({0});
  m->NoteTable = 2;
  TPattern& p = AddPattern(*m, 0, 14);
  p.Items[0].Channel[0] = Cmd(36, 1, 2, 5);
  p.Items[1].Channel[0] = Cmd(36, 2, 1, 3);
  // Portamento from C-4 (418) to C-5 (209) with 3 left from the glissando: distance -206.
  p.Items[2].Channel[0] = Cmd(48, 3, 1, 10);
  // Without a note it re-aims what the slide has left: -206 + 10 after one step.
  p.Items[3].Channel[0] = Cmd(-1, 3, 2, 4);
  p.Items[4].Channel[0] = Cmd(-1, 4, 0, 7);
  p.Items[5].Channel[0] = Cmd(-1, 5, 0, 9);
  p.Items[6].Channel[0] = Cmd(-1, 6, 0, 0x23);
  p.Items[7].Channel[0] = Cmd(-1, 9, 3, 16);
  p.Items[8].Channel[0] = Cmd(-1, 10, 3, 16);
  p.Items[9].Channel[0] = Cmd(-1, 11, 0, 6);
  p.Items[10].Channel[0] = Cmd(-2, 3, 1, 1);  // no portamento on sound off; the slide stops
  p.Items[11].Channel[0] = Cmd(40, 3, 1, 2);  // from C-5 (209) to E-4 (332): +123
  p.Items[12].Channel[0] = Cmd(41, 2, 0, 0);  // a zero step stays zero
  p.Items[13].Channel[0] = Cmd(42, 12, 3, 3);
  const TPT3CompileResult r = CompilePT3(*m);
  ASSERT_TRUE(r.Ok());
  const Bytes expected = {0x01, 0xB1, 1, 0x74, 2,    5,    0x00,  // 0
                          0x01, 0x74, 1, 0xFD, 0xFF,              // 1
                          0x02, 0x80, 1, 0xCE, 0x00, 0xF6, 0xFF,  // 2
                          0x02, 0xD0, 2, 0xC4, 0x00, 0xFC, 0xFF,  // 3
                          0x03, 0xD0, 7,                          // 4
                          0x04, 0xD0, 9,                          // 5
                          0x05, 0xD0, 2, 3,                       // 6
                          0x08, 0xD0, 3, 0x10, 0x00,              // 7
                          0x08, 0xD0, 3, 0xF0, 0xFF,              // 8
                          0x09, 0xD0, 6,                          // 9
                          0xC0,                                   // 10
                          0x02, 0x78, 1, 0x7B, 0x00, 0x02, 0x00,  // 11
                          0x01, 0x79, 0, 0x00, 0x00,              // 12
                          0x7A,                                   // 13
                          0x00};
  EXPECT_EQ(Stream(r.image, 0, 0, expected.size()), expected);
}

TEST(PT3Writer, PortamentoWithoutNoteNeedsFeaturesLevel1) {
  for (int level : {0, 1}) {
    auto m = ModuleWithPositions({0});
    m->FeaturesLevel = level;
    TPattern& p = AddPattern(*m, 0, 2);
    p.Items[0].Channel[0] = Cell(36);
    p.Items[1].Channel[0] = Cmd(-1, 3, 1, 4);
    const TPT3CompileResult r = CompilePT3(*m);
    ASSERT_TRUE(r.Ok());
    const Bytes expected = level == 0
                               ? Bytes{0xB1, 1, 0x74, 0xD0, 0x00}
                               : Bytes{0xB1, 1, 0x74, 0x02, 0xD0, 1, 0x00, 0x00, 0x04, 0x00, 0x00};
    EXPECT_EQ(Stream(r.image, 0, 0, expected.size()), expected) << "level " << level;
  }
}

TEST(PT3Writer, EncodesSampleTicksAndOrnaments) {
  auto m = ModuleWithPositions({0});
  AddPattern(*m, 0, 1).Items[0].Channel[0] = Cell(0, 3, 2);
  ValidateSample(*m, 3);
  TSample& s = *m->Samples[3];
  s.Length = 2;
  s.Loop = 1;
  s.Items[0].EnvNoiseShift = -3;
  s.Items[0].AmplitudeSlide = true;
  s.Items[0].Amplitude = 9;
  s.Items[0].ToneOn = true;
  s.Items[0].ToneAccumulate = true;
  s.Items[0].ToneShift = -300;
  s.Items[1].EnvelopeOn = true;
  s.Items[1].EnvNoiseShift = 15;
  s.Items[1].AmplitudeSlide = s.Items[1].AmplitudeSlideUp = true;
  s.Items[1].EnvNoiseAccumulate = true;
  s.Items[1].NoiseOn = true;
  s.Items[1].ToneShift = 0x0102;
  ValidateOrnament(*m, 2);
  TOrnament& o = *m->Ornaments[2];
  o.Length = 3;
  o.Loop = 1;
  o.Items[1] = 12;
  o.Items[2] = -12;
  ValidateSample(*m, 4);  // present but unused: not stored
  const TPT3CompileResult r = CompilePT3(*m);
  ASSERT_TRUE(r.Ok());
  const Bytes& b = r.image;
  EXPECT_EQ(Stream(b, 0, 0, 6), (Bytes{0xD3, 0x42, 0xB1, 1, 0x50, 0}));
  EXPECT_EQ(StreamOffset(b, 0, 1), 215u);
  EXPECT_EQ(StreamOffset(b, 0, 2), 215u);
  EXPECT_EQ(WordAt(b, 105 + 6), 219u);
  EXPECT_EQ(Slice(b, 219, 10), (Bytes{1, 2, 0xBB, 0xC9, 0xD4, 0xFE, 0xDE, 0x30, 0x02, 0x01}));
  EXPECT_EQ(WordAt(b, 105 + 8), 0u);
  EXPECT_EQ(WordAt(b, 169), 229u);
  EXPECT_EQ(WordAt(b, 169 + 4), 232u);
  EXPECT_EQ(Slice(b, 232, 5), (Bytes{1, 3, 0, 12, 0xF4}));
  EXPECT_EQ(b.size(), 237u);
}

// ---- failures and limits ----

TEST(PT3Writer, OrnamentAbove15IsReplacedAndReported) {
  auto m = ModuleWithPositions({0});
  AddPattern(*m, 0, 1).Items[0].Channel[0] = Cell(0, 0, 20);
  const TPT3CompileResult r = CompilePT3(*m);
  EXPECT_FALSE(r.Ok());
  EXPECT_EQ(r.message,
            "This ZIVU module has ornaments > 15, incompatible with PT3. You can save it as text "
            "still.");
  ASSERT_FALSE(r.image.empty());  // the image is complete all the same
  EXPECT_EQ(Stream(r.image, 0, 0, 5), (Bytes{0x4F, 0xB1, 1, 0x50, 0}));
  EXPECT_NE(WordAt(r.image, 169 + 30), 0u);
  EXPECT_EQ(m->Patterns[0]->Items[0].Channel[0].Ornament, 20);  // the module is left alone
}

TEST(PT3Writer, ModuleTooBigForTheFormatFails) {
  // 85 patterns of 256 lines, every line a new note and a new volume, no two streams alike:
  // about 514 bytes per stream, far beyond 65536 in all.
  std::vector<int> positions;
  for (int n = 0; n < kMaxPatterns; ++n) positions.push_back(n);
  auto m = ModuleWithPositions(positions);
  for (int n = 0; n < kMaxPatterns; ++n) {
    TPattern& p = AddPattern(*m, n, 256);
    for (int i = 0; i < 256; ++i)
      for (int c = 0; c < 3; ++c) {
        const int note = i == 0 ? n : i == 1 ? c : i % 96;
        p.Items[i].Channel[c] = Cell(note, 0, 0, 1 + i % 15);
      }
  }
  const TPT3CompileResult r = CompilePT3(*m);
  EXPECT_FALSE(r.Ok());
  EXPECT_EQ(r.message,
            "Cannot compile module due to 65536 size limit for PT3-modules. You can save it as "
            "text still.");
  EXPECT_TRUE(r.image.empty());
}

TEST(PT3Writer, KeepsAll256Positions) {
  std::vector<int> positions(256, 0);
  positions[255] = 1;
  auto m = ModuleWithPositions(positions);
  const TPT3CompileResult r = CompilePT3(*m);
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(r.image[101], 0);
  EXPECT_EQ(r.image[201 + 254], 0);
  EXPECT_EQ(r.image[201 + 255], 3);
  EXPECT_EQ(r.image[201 + 256], 255);
  EXPECT_EQ(WordAt(r.image, 103), 458u);

  auto back = NewModule();
  std::unique_ptr<TModule> second;
  ASSERT_TRUE(LoadPT3(r.image.data(), r.image.size(), *back, second, DefaultSettings()));
  EXPECT_EQ(back->Positions.Length, 256);
  EXPECT_EQ(back->Positions.Value[255], 1);
}

}  // namespace
}  // namespace nebrix
