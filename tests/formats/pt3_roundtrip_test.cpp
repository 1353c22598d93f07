// Compiling a module and reading the image back gives the module again, as long as the module
// states every change once (the compiler leaves out what the player already holds).
#include <gtest/gtest.h>

#include <string>

#include "formats/pt3_reader.h"
#include "formats/pt3_writer.h"

namespace nebrix {
namespace {

// Builds one module by hand, compiles it with CompilePT3, loads the image with LoadPT3 and
// compares the result field by field, then compiles the loaded module and compares the two images
// byte by byte. Cell, Cmd and Tick are shorthand for RichModule, which makes the module, and
// ExpectSameModule does the comparison. The parameterised test sets the features level and the
// header choice before compiling, since both shape the image. The last test passes shortened
// lengths of a good image and expects the load to fail.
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
// Note -1 means no note and -2 sound off. The zero sample, ornament, volume and envelope state no
// change.
TChannelLine Cmd(int note, int command, int delay, int parameter) {
  return Cell(note, 0, 0, 0, 0, command, delay, parameter);
}

// Slide and accumulate flags keep their defaults, so callers set them afterwards. The casts narrow
// silently: tone must fit 16 signed bits and shift 8.
TSampleTick Tick(int tone, int amplitude, bool toneOn, bool noiseOn, bool envOn, int shift) {
  TSampleTick t;
  t.ToneShift = static_cast<int16_t>(tone);
  t.Amplitude = static_cast<uint8_t>(amplitude);
  t.ToneOn = toneOn;
  t.NoiseOn = noiseOn;
  t.EnvelopeOn = envOn;
  t.EnvNoiseShift = static_cast<int8_t>(shift);
  return t;
}

// Each sample and ornament filled here must be selected by some cell, and each pattern listed in
// the positions. The compiler stores only what is used, so an unused one would come back null and
// fail the comparison.
std::unique_ptr<TModule> RichModule() {
  auto m = NewModule();
  // The image keeps only 32 characters of the title, so a longer one would come back cut.
  m->Title = "Round trip";
  m->Author = "Tester";
  m->NoteTable = 1;
  m->Speed = 4;
  // The pattern numbers used must run from 0 without gaps, because the compiler renumbers them: 0,
  // 2, 5 would come back as 0, 1, 2.
  const int positions[] = {0, 1, 2, 1};
  for (int i = 0; i < 4; ++i) m->Positions.Value[i] = positions[i];
  m->Positions.Length = 4;
  m->Positions.Loop = 1;

  // Samples 1, 2, 3, 31 with every tick field in use somewhere.
  for (int s : {1, 2, 3, 31}) ValidateSample(*m, s);
  TSample& s1 = *m->Samples[1];
  s1.Length = 3;
  s1.Loop = 1;
  s1.Items[0] = Tick(-5, 15, true, false, false, 0);
  s1.Items[1] = Tick(300, 12, true, true, true, -16);
  s1.Items[1].ToneAccumulate = true;
  s1.Items[1].EnvNoiseAccumulate = true;
  s1.Items[2] = Tick(0, 8, false, true, false, 15);
  s1.Items[2].AmplitudeSlide = true;
  s1.Items[2].AmplitudeSlideUp = true;
  m->Samples[2]->Items[0] = Tick(-4095, 1, true, true, true, 7);
  TSample& s3 = *m->Samples[3];
  s3.Length = 64;
  s3.Loop = 63;
  // Tone shift runs from -500 at k = 0 to 571 at k = 63, and the last argument goes through
  // -16..15 twice.
  for (int k = 0; k < 64; ++k)
    s3.Items[k] = Tick(k * 17 - 500, k % 16, k % 2, k % 3 == 0, k % 5, k % 32 - 16);
  TSample& s31 = *m->Samples[31];
  s31.Length = 2;
  s31.Items[1] = Tick(4095, 15, false, false, false, -1);
  s31.Items[1].AmplitudeSlide = true;

  for (int o : {1, 2, 3, 4, 15}) ValidateOrnament(*m, o);
  TOrnament& o1 = *m->Ornaments[1];
  o1.Length = 4;
  o1.Loop = 2;
  o1.Items[0] = 0;
  o1.Items[1] = 12;
  o1.Items[2] = -12;
  o1.Items[3] = 7;
  m->Ornaments[2]->Items[0] = 5;
  m->Ornaments[3]->Length = 255;
  m->Ornaments[3]->Loop = 254;
  // Values run from -128 at k = 0 to 126 at k = 254, so the cast loses nothing.
  for (int k = 0; k < 255; ++k) m->Ornaments[3]->Items[k] = static_cast<int8_t>(k - 128);
  m->Ornaments[15]->Items[0] = -1;

  // Pattern 0: every command, envelope forms, ornaments, sound off, noise changes.
  ValidatePattern(*m, 0);
  TPattern& p0 = *m->Patterns[0];
  p0.Length = 16;
  auto a0 = [&](int i, TChannelLine c) { p0.Items[i].Channel[0] = c; };
  a0(0, Cell(36, 1, 1, 15));
  a0(2, Cmd(38, 1, 2, 5));
  a0(3, Cmd(-1, 2, 1, 3));
  a0(4, Cell(40, 2, 0, 0, 0, 3, 1, 20));
  // Portamento without a note is dropped at features level 0, so this cell could not survive
  // there; the variants below use levels 1 and 2.
  a0(5, Cmd(-1, 3, 2, 8));
  a0(6, Cell(-2));
  a0(7, Cell(43, 0, 1, 0, 8));
  // The envelope period belongs to the whole line, not to a channel, so it is set beside the cell
  // that names the shape.
  p0.Items[7].Envelope = 0x0123;
  a0(8, Cell(-1, 0, 0, 0, 15));
  a0(9, Cell(45, 0, 2));
  a0(10, Cmd(-1, 4, 0, 3));
  a0(11, Cmd(-1, 5, 0, 2));
  a0(12, Cmd(47, 6, 0, 0x21));
  a0(13, Cmd(-1, 9, 1, 4));
  a0(14, Cmd(-1, 10, 2, 5));
  // The tempo must not be 0, since the compiler drops command 11 with parameter 0.
  a0(15, Cmd(50, 11, 0, 5));
  auto b0 = [&](int i, TChannelLine c) { p0.Items[i].Channel[1] = c; };
  b0(0, Cell(24, 3, 0, 10));
  b0(3, Cell(26, 0, 0, 0, 12));
  p0.Items[3].Envelope = 0x0200;
  b0(8, Cell(-2, 1));
  auto c0 = [&](int i, TChannelLine c) { p0.Items[i].Channel[2] = c; };
  c0(5, Cell(60, 2, 3, 5, 15));
  c0(6, Cell(61, 3, 3, 0, 4));
  p0.Items[6].Envelope = 0x0010;
  c0(9, Cell(62, 1, 4, 0, 2));
  p0.Items[9].Envelope = 0x0FFF;
  c0(11, Cell(-1, 0, 4));
  c0(13, Cell(63, 0, 0, 6));
  for (int i = 0; i < 16; ++i) p0.Items[i].Noise = i < 4 ? 3 : i < 12 ? 7 : 0;

  // Pattern 1: the highest sample and ornament numbers, a tempo change.
  ValidatePattern(*m, 1);
  TPattern& p1 = *m->Patterns[1];
  p1.Length = 8;
  p1.Items[0].Channel[0] = Cell(12, 31, 15, 1);
  p1.Items[4].Channel[0] = Cmd(13, 11, 0, 3);
  p1.Items[0].Channel[1] = Cell(14, 1);
  p1.Items[2].Channel[1] = Cell(-2);
  // Stops at the pattern's length, because ExpectSameModule also compares the lines beyond it.
  for (int i = 0; i < 8; ++i) p1.Items[i].Noise = 31;

  // Pattern 2: 256 lines, with groups of 255 and 256 lines.
  ValidatePattern(*m, 2);
  TPattern& p2 = *m->Patterns[2];
  p2.Length = 256;
  // Channel A gets a group of 255 lines and then one of a single line; the lone note in channel B
  // makes one group of 256.
  p2.Items[0].Channel[0] = Cell(0);
  p2.Items[255].Channel[0] = Cell(95);
  p2.Items[0].Channel[1] = Cell(2);
  return m;
}

void ExpectSameModule(const TModule& expected, const TModule& actual) {
  EXPECT_EQ(actual.Title, expected.Title);
  EXPECT_EQ(actual.Author, expected.Author);
  EXPECT_EQ(actual.NoteTable, expected.NoteTable);
  EXPECT_EQ(actual.Speed, expected.Speed);
  EXPECT_EQ(actual.FeaturesLevel, expected.FeaturesLevel);
  EXPECT_EQ(actual.NebrixModuleHeader, expected.NebrixModuleHeader);
  EXPECT_EQ(actual.Positions.Length, expected.Positions.Length);
  EXPECT_EQ(actual.Positions.Loop, expected.Positions.Loop);
  EXPECT_EQ(actual.Positions.Value, expected.Positions.Value);
  for (int p = 0; p < kMaxPatterns; ++p) {
    // Presence is asserted because the lines below dereference both pointers. A failure leaves
    // this function only, and the calling test goes on.
    ASSERT_EQ(actual.Patterns[p] != nullptr, expected.Patterns[p] != nullptr) << "pattern " << p;
    if (!expected.Patterns[p]) continue;
    EXPECT_EQ(actual.Patterns[p]->Length, expected.Patterns[p]->Length) << "pattern " << p;
    for (int i = 0; i < kMaxPatternLength; ++i)
      EXPECT_EQ(actual.Patterns[p]->Items[i], expected.Patterns[p]->Items[i])
          << "pattern " << p << " line " << i;
  }
  for (int s = 1; s <= kMaxSamples; ++s) {
    ASSERT_EQ(actual.Samples[s] != nullptr, expected.Samples[s] != nullptr) << "sample " << s;
    if (!expected.Samples[s]) continue;
    EXPECT_EQ(actual.Samples[s]->Length, expected.Samples[s]->Length) << "sample " << s;
    EXPECT_EQ(actual.Samples[s]->Loop, expected.Samples[s]->Loop) << "sample " << s;
    EXPECT_EQ(actual.Samples[s]->Items, expected.Samples[s]->Items) << "sample " << s;
  }
  // Starts at 1 because ornament 0 is written to every image, whether the module has it or not.
  for (int o = 1; o <= kMaxOrnaments; ++o) {
    ASSERT_EQ(actual.Ornaments[o] != nullptr, expected.Ornaments[o] != nullptr) << "orn " << o;
    if (!expected.Ornaments[o]) continue;
    EXPECT_EQ(actual.Ornaments[o]->Length, expected.Ornaments[o]->Length) << "orn " << o;
    EXPECT_EQ(actual.Ornaments[o]->Loop, expected.Ornaments[o]->Loop) << "orn " << o;
    EXPECT_EQ(actual.Ornaments[o]->Items, expected.Ornaments[o]->Items) << "orn " << o;
  }
}

struct Variant {
  int level;
  bool nebrixHeader;
};

class PT3RoundTrip : public ::testing::TestWithParam<Variant> {};

TEST_P(PT3RoundTrip, CompiledModuleReadsBackUnchanged) {
  auto m = RichModule();
  m->FeaturesLevel = GetParam().level;
  m->NebrixModuleHeader = GetParam().nebrixHeader;
  const TPT3CompileResult r = CompilePT3(*m);
  ASSERT_TRUE(r.Ok()) << r.message;

  auto back = NewModule();
  std::unique_ptr<TModule> second;
  ASSERT_TRUE(LoadPT3(r.image.data(), r.image.size(), *back, second, DefaultSettings()));
  EXPECT_EQ(second, nullptr);
  // The own header is written only at features level 1, so only there does the choice survive.
  EXPECT_EQ(back->NebrixModuleHeader, GetParam().nebrixHeader && GetParam().level == 1);
  // With level 2 and the flag set, the flag reads back false. Restoring it lets the comparison
  // cover the other fields and gives the second compile the same input.
  back->NebrixModuleHeader = m->NebrixModuleHeader;
  ExpectSameModule(*m, *back);

  // And once more: the image of the module read back is the same image.
  const TPT3CompileResult again = CompilePT3(*back);
  ASSERT_TRUE(again.Ok());
  EXPECT_EQ(again.image, r.image);
}

INSTANTIATE_TEST_SUITE_P(Headers, PT3RoundTrip,
                         ::testing::Values(Variant{1, true}, Variant{1, false}, Variant{2, true},
                                           Variant{2, false}),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                           // GoogleTest allows only letters, digits and underscores here and needs
                           // unique names. They state the requested header, so Level2OwnHeader
                           // still holds ProTracker text.
                           return "Level" + std::to_string(info.param.level) +
                                  (info.param.nebrixHeader ? "OwnHeader" : "ProTrackerHeader");
                         });

TEST(PT3RoundTrip, TruncatedCompiledImageFailsToLoad) {
  auto m = RichModule();
  const TPT3CompileResult r = CompilePT3(*m);
  ASSERT_TRUE(r.Ok());
  // Cut inside the sample and ornament data at the end, and inside the streams.
  for (size_t cut : {r.image.size() - 1, r.image.size() - 300, size_t{260}}) {
    // A new module for each cut keeps a partial load from reaching the next one. With 4 positions
    // the pattern table starts at 206 and takes 18 bytes, so 260 lies 36 bytes into the streams.
    auto back = NewModule();
    std::unique_ptr<TModule> second;
    EXPECT_FALSE(LoadPT3(r.image.data(), cut, *back, second, DefaultSettings())) << cut;
  }
}

}  // namespace
}  // namespace nebrix
