/*
 * Builds small PT2 images byte by byte, imports them with ImportPT2 and checks the resulting
 * module field by field. Pt2Image keeps one write position per data area, so a test can add to the
 * shared MainImage, or overwrite header bytes through img, before it calls Import. Later cases use
 * zero lengths, loops past the end, offsets outside the file and streams cut short. The last test
 * plays a converted module and compares chip registers with values worked out from the same bytes.
 */
#include "formats/pt2_import.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "formats/image_builder.h"
#include "model/note_tables.h"
#include "player/player.h"
#include "support/load_through_file.h"

namespace nebrix {
namespace {

using test::ImageBuilder;

// The gap between two offsets is all the room an area has, and nothing checks it. Samples get 400
// bytes and a full one takes 2 + 64 * 3 = 194, so two full ones fit. The table gets 200 bytes,
// enough for 33 entries of 6.
constexpr size_t kSamplesAt = 400;
constexpr size_t kOrnamentsAt = 800;
constexpr size_t kTableAt = 1400;
constexpr size_t kStreamsAt = 1600;

// Arguments left out are 0, a field the stream did not set. The note has no default because 0 is a
// real note; an empty cell needs kNoNote.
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

// A PT2 image: header, then samples, ornaments, the pattern table and, last in the file, the
// channel streams.
class Pt2Image {
 public:
  Pt2Image() {
    std::string title = "PT2 TITLE";
    title.resize(30, ' ');
    img.Byte(0, 3).Word(99, kTableAt).Text(101, title);
  }
  // Can be called again to replace the list. A shorter list leaves old bytes behind its 0xFF,
  // where they no longer count.
  void Positions(const std::vector<int>& list, int loop = 0) {
    img.Byte(1, static_cast<uint8_t>(list.size())).Byte(2, static_cast<uint8_t>(loop));
    for (size_t i = 0; i < list.size(); ++i) img.Byte(131 + i, static_cast<uint8_t>(list[i]));
    img.Byte(131 + list.size(), 0xFF);
  }
  // Length and loop are written as given, not taken from ticks, so a test can state a length of 65
  // with no ticks at all.
  void Sample(int n, int length, int loop, const std::vector<std::array<int, 3>>& ticks) {
    img.Word(3 + 2 * n, static_cast<uint16_t>(sampleAt_));
    img.Bytes(sampleAt_, {length, loop});
    sampleAt_ += 2;
    for (const auto& t : ticks) {
      img.Bytes(sampleAt_, {t[0], t[1], t[2]});
      sampleAt_ += 3;
    }
  }
  void Ornament(int n, int length, int loop, const std::vector<int>& offsets) {
    img.Word(67 + 2 * n, static_cast<uint16_t>(ornamentAt_));
    img.Bytes(ornamentAt_, {length, loop});
    ornamentAt_ += 2;
    for (int v : offsets) img.Byte(ornamentAt_++, static_cast<uint8_t>(v));
  }
  // A table entry is three words, one per channel: pattern 2 has its offsets at 1412, 1414 and
  // 1416. Streams are appended, so a second call for the same n points the entry at new streams
  // and leaves the old bytes unused.
  void Pattern(int n, const std::vector<int>& a, const std::vector<int>& b,
               const std::vector<int>& c) {
    int ch = 0;
    for (const std::vector<int>* stream : {&a, &b, &c}) {
      img.Word(kTableAt + 6 * n + 2 * ch++, static_cast<uint16_t>(streamAt_));
      for (int v : *stream) img.Byte(streamAt_++, static_cast<uint8_t>(v));
    }
  }

  ImageBuilder img;

 private:
  size_t sampleAt_ = kSamplesAt;
  size_t ornamentAt_ = kOrnamentsAt;
  size_t streamAt_ = kStreamsAt;
};

// Returns the module even when the import is expected to fail. The check is an EXPECT because the
// fatal ASSERT macros need a function returning void.
std::unique_ptr<TModule> Import(const ImageBuilder& img, bool expected = true,
                                const TSettings& settings = DefaultSettings()) {
  auto m = NewModule(settings);
  EXPECT_EQ(ImportPT2(img.Data(), img.Size(), *m, settings), expected);
  return m;
}

Pt2Image MainImage() {
  Pt2Image p;
  p.Positions({0, 1, 0}, 1);
  p.Pattern(0,
            {0xE1, 0x63, 0x91,                    // sample 1, ornament 3, note 17
             0x73, 0x34, 0x12, 0x63, 0x80,        // envelope 3 period 0x1234, ornament 3, note 0
             0x0E, 0xFD, 0x70,                    // glissando -3
             0x0E, 0x05, 0x1A, 0x22, 0xE0,        // glissando +5, volume 10, skip 2, sound off
             0x00},                               // end of the pattern
            {0x0D, 0xF6, 0x00, 0x00, 0x05, 0x25,  // portamento 10, noise 0x25
             0x7F, 0x8C,                          // envelope off, note 12
             0x0F, 0x04, 0x70,                    // tempo 4
             0x0C, 0x70,                          // glissando off
             0x00, 0x07, 0x70,                    // 0x00 here sets the noise
             0x70, 0x70},
            {0x25, 0x70});  // skip 5
  p.Pattern(1, {0xE2, 0xB0, 0x00}, {0x70}, {0x70});
  // In 0xFC the upper five bits are the noise shift and the set bit 2 makes the tone shift
  // positive; 0xF3 and 0x21 give amplitude 15 and tone 0x321. In 0x03 bit 2 is clear, so tone
  // 0x010 becomes -16, and the two low bits switch tone and noise off.
  p.Sample(1, 2, 1, {{0xFC, 0xF3, 0x21}, {0x03, 0x80, 0x10}});
  p.Ornament(3, 3, 5, {0, 12, 0xF4});
  return p;
}

TEST(ImportPT2, HeaderPositionsAndPatterns) {
  auto m = Import(MainImage().img);
  EXPECT_EQ(m->Title, "PT2 TITLE");
  EXPECT_EQ(m->Author, "");
  EXPECT_EQ(m->Speed, 3);
  EXPECT_EQ(m->NoteTable, 1);
  EXPECT_EQ(m->FeaturesLevel, 0);
  EXPECT_FALSE(m->NebrixModuleHeader);
  ASSERT_EQ(m->Positions.Length, 3);
  EXPECT_EQ(m->Positions.Loop, 1);
  EXPECT_EQ(m->Positions.Value[0], 0);
  EXPECT_EQ(m->Positions.Value[1], 1);
  EXPECT_EQ(m->Positions.Value[2], 0);

  const TPattern& p = *m->Patterns[0];
  ASSERT_EQ(p.Length, 6);
  const TChannelLine none = Cell(kNoNote);
  // Signed steps become a command plus a magnitude: 0xFD is -3 and gives command 2 with parameter
  // 3, while +5 gives command 1. An ornament byte on a line without an envelope shape yields
  // envelope 15.
  const std::array<std::array<TChannelLine, 3>, 6> want{{
      {Cell(17, 1, 3, 0, 15), Cell(12, 0, 0, 0, 15, 3, 1, 10), none},
      // The envelope shape set before the ornament byte is kept.
      {Cell(0, 0, 3, 0, 3), Cell(kNoNote, 0, 0, 0, 0, 11, 0, 4), none},
      {Cell(kNoNote, 0, 0, 0, 0, 2, 1, 3), Cell(kNoNote, 0, 0, 0, 0, 1, 0, 0), none},
      {Cell(kSoundOff, 0, 0, 10, 0, 1, 1, 5), none, none},
      {none, none, none},
      {none, none, none},
  }};
  const int noise[6] = {5, 5, 5, 7, 7, 7};
  for (int line = 0; line < 6; ++line) {
    SCOPED_TRACE(line);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(p.Items[line].Channel[c], want[line][c]) << c;
    EXPECT_EQ(p.Items[line].Noise, noise[line]);
    EXPECT_EQ(p.Items[line].Envelope, line == 1 ? 0x1234 : 0);
  }

  const TPattern& p1 = *m->Patterns[1];
  ASSERT_EQ(p1.Length, 1);
  EXPECT_EQ(p1.Items[0].Channel[0], Cell(48, 2));
  // The noise 7 that pattern 0 ends with must not carry over into this pattern.
  EXPECT_EQ(p1.Items[0].Noise, 0);
  EXPECT_EQ(m->Patterns[2], nullptr);
}

TEST(ImportPT2, SamplesAndOrnaments) {
  Pt2Image p = MainImage();
  p.Sample(2, 0, 63, std::vector<std::array<int, 3>>(64, {0x7C, 0x10, 0x00}));
  p.Sample(3, 65, 0, {});
  p.Sample(4, 1, 64, {});
  p.Sample(5, 10, 20, std::vector<std::array<int, 3>>(10, {0x02, 0x00, 0x00}));
  p.img.Word(3 + 2 * 6, 65000);  // points past the end of the file
  p.Ornament(0, 1, 0, {5});
  p.Ornament(4, 0, 0, std::vector<int>(255, 1));
  auto m = Import(p.img);

  const TSample& s1 = *m->Samples[1];
  EXPECT_EQ(s1.Length, 2);
  EXPECT_EQ(s1.Loop, 1);
  EXPECT_TRUE(s1.Items[0].EnvelopeOn);
  EXPECT_EQ(s1.Items[0].ToneShift, 0x321);
  EXPECT_EQ(s1.Items[0].Amplitude, 15);
  EXPECT_TRUE(s1.Items[0].ToneOn);
  EXPECT_TRUE(s1.Items[0].NoiseOn);
  EXPECT_EQ(s1.Items[0].EnvNoiseShift, -1);  // noise bits 11111
  EXPECT_EQ(s1.Items[1].ToneShift, -16);
  EXPECT_EQ(s1.Items[1].Amplitude, 8);
  EXPECT_FALSE(s1.Items[1].ToneOn);
  EXPECT_FALSE(s1.Items[1].NoiseOn);
  EXPECT_EQ(s1.Items[1].EnvNoiseShift, 0);
  EXPECT_FALSE(s1.Items[0].ToneAccumulate || s1.Items[0].EnvNoiseAccumulate ||
               s1.Items[0].AmplitudeSlide);

  // Length byte 0 is 64 ticks.
  ASSERT_NE(m->Samples[2], nullptr);
  EXPECT_EQ(m->Samples[2]->Length, 64);
  EXPECT_EQ(m->Samples[2]->Loop, 63);
  EXPECT_EQ(m->Samples[2]->Items[63].EnvNoiseShift, 15);
  EXPECT_EQ(m->Samples[2]->Items[63].ToneShift, 0);
  EXPECT_EQ(m->Samples[3], nullptr);  // length 65
  EXPECT_EQ(m->Samples[4], nullptr);  // loop 64
  ASSERT_NE(m->Samples[5], nullptr);
  // Loop 20 of 10 ticks is pulled back to the last tick, 9, whereas loop 64 above drops the whole
  // sample.
  EXPECT_EQ(m->Samples[5]->Loop, 9);
  EXPECT_FALSE(m->Samples[5]->Items[9].ToneOn);
  EXPECT_EQ(m->Samples[6], nullptr);  // ticks outside the file

  EXPECT_EQ(m->Ornaments[0], nullptr);
  const TOrnament& o3 = *m->Ornaments[3];
  EXPECT_EQ(o3.Length, 3);
  EXPECT_EQ(o3.Loop, 2);
  EXPECT_EQ(o3.Items[1], 12);
  EXPECT_EQ(o3.Items[2], -12);
  ASSERT_NE(m->Ornaments[4], nullptr);
  // Length byte 0 means 255 offsets for an ornament, not 64 as for a sample.
  EXPECT_EQ(m->Ornaments[4]->Length, 255);
  EXPECT_EQ(m->Ornaments[4]->Items[254], 1);
}

TEST(ImportPT2, LoaderSwitchesOffKeepTheNewModulesLevelAndHeader) {
  TSettings settings;
  settings.DetectFeaturesLevel = false;
  settings.DetectModuleHeader = false;
  settings.FeaturesLevel = 2;
  auto m = Import(MainImage().img, true, settings);
  EXPECT_EQ(m->FeaturesLevel, 2);
  EXPECT_TRUE(m->NebrixModuleHeader);
}

TEST(ImportPT2, PositionsList) {
  {
    SCOPED_TRACE("loop beyond the list");
    Pt2Image p = MainImage();
    p.Positions({0, 1, 0}, 9);
    EXPECT_EQ(Import(p.img)->Positions.Loop, 2);
  }
  {
    SCOPED_TRACE("pattern number above 84 is left for the module check");
    Pt2Image p = MainImage();
    p.Positions({0, 100, 1});
    auto m = Import(p.img);
    ASSERT_EQ(m->Positions.Length, 3);
    EXPECT_EQ(m->Positions.Value[1], 100);
    EXPECT_NE(m->Patterns[1], nullptr);
  }
  {
    SCOPED_TRACE("pattern table entry outside the file");
    Pt2Image p = MainImage();
    p.img.Word(99, 65000);
    p.Positions({0});
    Import(p.img, false);
    // With no positions no pattern is looked up, so the bad table offset does no harm.
    p.Positions({});
    EXPECT_EQ(Import(p.img)->Positions.Length, 0);  // an empty list is no failure
  }
  {
    SCOPED_TRACE("no end mark");
    Pt2Image p = MainImage();
    // Byte 1 still says 3 positions, so a length of 256 shows that the end mark bounds the list,
    // not that count. The 256 entries end before 131 + 256 = 387, short of the samples.
    p.img.Byte(131 + 3, 0);  // the zeros after it name pattern 0, up to the samples at 400
    EXPECT_EQ(Import(p.img)->Positions.Length, 256);
  }
  {
    SCOPED_TRACE("header cut short");
    Import(MainImage().img.SetSize(130), false);
  }
}

TEST(ImportPT2, PatternEndingAtOnceHasLengthZero) {
  // The module check then rejects the module ("Incorrect pattern[2] length: 0").
  Pt2Image p = MainImage();
  p.Positions({2});
  p.Pattern(2, {0x00}, {0x70}, {0x70});
  auto m = Import(p.img);
  ASSERT_NE(m->Patterns[2], nullptr);
  EXPECT_EQ(m->Patterns[2]->Length, 0);
}

TEST(ImportPT2, StreamCutByEndOfFileEndsPatternBeforeTheCutLine) {
  Pt2Image p;
  p.Positions({0});
  p.Pattern(0, {0x80, 0x81, 0x82, 0x00}, {0x70, 0x70, 0x70}, {0x70, 0x70, 0x70});
  EXPECT_EQ(Import(p.img)->Patterns[0]->Length, 3);
  auto m = Import(p.img.SetSize(p.img.Size() - 1));
  EXPECT_EQ(m->Patterns[0]->Length, 2);
  EXPECT_EQ(m->Patterns[0]->Items[2], EmptyLine());
}

TEST(ImportPT2, DamagedImagesNeverBreakTheConverter) {
  Pt2Image p = MainImage();
  p.Sample(2, 0, 63, std::vector<std::array<int, 3>>(64, {0x7C, 0x10, 0x00}));
  p.Ornament(4, 0, 0, std::vector<int>(255, 1));
  test::ForEachDamagedImage(p.img, 3000, 4321, [](const uint8_t* data, size_t size) {
    auto m = NewModule();
    // The result is ignored because a refused image must leave the module within its ranges too.
    ImportPT2(data, size, *m);
    // Pattern numbers above 84 in the positions are the module check's to reject.
    for (int i = 0; i < m->Positions.Length; ++i) m->Positions.Value[i] %= kMaxPatterns;
    const std::string fault = test::ModuleRangeFault(*m);
    ASSERT_EQ(fault, "") << "size " << size;
  });
}

TEST(ImportPT2, ConvertedModulePlaysOrnamentWithEnvelope) {
  Pt2Image p = MainImage();
  p.Pattern(0, {0xE1, 0x73, 0x34, 0x12, 0x63, 0x91, 0x00}, {0x70}, {0x70});
  auto m = test_support::LoadThroughFile(p.img.Data(), p.img.Size(), ".pt2");
  ASSERT_TRUE(m);
  Player player;
  player.SelectChip(m.get(), 1);
  player.ResetChip(true);
  player.SetDelay(m->Speed);
  player.SetPosition(0);
  // A reference, so the checks after each PlayModule call see the registers that call has just
  // written.
  const TRegisters& r = player.Registers[1];

  ASSERT_EQ(player.PlayModule(), kPlayNewLine);
  EXPECT_EQ(r.EnvShape, 3);
  EXPECT_EQ(r.Envelope, 0x1234);
  // Tick 0 of sample 1 (+801, amplitude 15, envelope) and ornament offset 0.
  EXPECT_EQ(r.ToneA, NoteToTone(1, 17) + 801);
  EXPECT_EQ(r.AmplitudeA, 15 + 16);
  // The base noise is 0, and 0 - 1 wraps within five bits to 31.
  EXPECT_EQ(r.Noise, 31);  // noise shift -1

  // Speed 3 keeps the player on the same line for this second call, so only the sample and
  // ornament advance: note 17 + 12 = 29.
  ASSERT_EQ(player.PlayModule(), kPlayInterrupt);
  // Tick 1 (-16, amplitude 8) and ornament offset 12.
  EXPECT_EQ(r.ToneA, NoteToTone(1, 29) - 16);
  EXPECT_EQ(r.AmplitudeA, 8 + 16);
}

}  // namespace
}  // namespace nebrix
