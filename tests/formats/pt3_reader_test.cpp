/*
 * Assembles PT3 images in memory, loads them with LoadPT3 and compares the module, or pair of
 * modules, with values worked out from the bytes. ImageBuilder holds the image: the header exists
 * from the start, Positions fixes where the pattern table lies, and streams, samples and ornaments
 * are appended behind it with their offsets written back. Load wraps the call and returns the
 * result flag with both modules. The tests go from header detection through samples, ornaments and
 * event streams to Turbo Sound pairs, and end with damaged and random images that must fail or
 * stay within the model's ranges.
 */
#include "formats/pt3_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace nebrix {
namespace {

// Builds a PT3 image piece by piece: header, positions, pattern table, then data appended.
class ImageBuilder {
 public:
  // The first 201 bytes are the fixed part of the header, up to where the positions begin. A
  // header text under 30 characters is followed by zeros, and a longer one is cut at 30.
  explicit ImageBuilder(const std::string& header = "ProTracker 3.6 compilation of ")
      : bytes_(201, 0) {
    std::memcpy(bytes_.data(), header.data(), std::min<size_t>(header.size(), 30));
    // The fill also leaves a space in byte 98, the split byte of version 7. The 3.7 header case
    // relies on this: with a space there no second module is made.
    for (size_t i = 30; i < 99; ++i) bytes_[i] = ' ';
    std::memcpy(bytes_.data() + 62, " by ", 4);
    bytes_[99] = 2;   // note table
    bytes_[100] = 3;  // speed
  }

  // The setters write in place and check nothing, so the offset must already lie inside the image.
  void SetByte(size_t offset, uint8_t b) { bytes_[offset] = b; }
  void SetText(size_t offset, const std::string& text) {
    std::memcpy(bytes_.data() + offset, text.data(), text.size());
  }
  // Stores the low byte first. Offsets have 16 bits, so an image must stay below 65536 bytes for
  // its data to be reachable.
  void SetWord(size_t offset, size_t w) {
    bytes_[offset] = static_cast<uint8_t>(w & 0xFF);
    bytes_[offset + 1] = static_cast<uint8_t>(w >> 8);
  }

  // Writes the positions (file pattern numbers) with their end mark and reserves a pattern table
  // of `patterns` entries right after them.
  void Positions(const std::vector<int>& patterns, int tableEntries) {
    // Cuts away everything behind the header, so offsets written earlier would point at data that
    // is gone. Header fields set before this call survive.
    bytes_.resize(201);
    // The file stores three times the pattern number. 84 is the largest usable one, because 85 * 3
    // = 255 is the end mark.
    for (int p : patterns) bytes_.push_back(static_cast<uint8_t>(p * 3));
    bytes_.push_back(255);
    bytes_[101] = static_cast<uint8_t>(patterns.size());
    patternTable_ = bytes_.size();
    SetWord(103, patternTable_);
    // Unfilled entries stay zero. That does no harm as long as no position needs the pattern.
    bytes_.resize(bytes_.size() + 6 * tableEntries, 0);
  }

  // Returns the offset at which the data starts, for the caller to enter in one of the header or
  // pattern tables.
  size_t Add(const std::vector<uint8_t>& data) {
    const size_t at = bytes_.size();
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return at;
  }
  void Pattern(int p, size_t a, size_t b, size_t c) {
    SetWord(patternTable_ + 6 * p, a);
    SetWord(patternTable_ + 6 * p + 2, b);
    SetWord(patternTable_ + 6 * p + 4, c);
  }
  // A pattern from three streams, each appended.
  void Pattern(int p, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
               const std::vector<uint8_t>& c) {
    // Each declarator is finished before the next, so channel C's stream always ends up last. The
    // tests that run off the end of the image or shorten it depend on that.
    const size_t oa = Add(a), ob = Add(b), oc = Add(c);
    Pattern(p, oa, ob, oc);
  }
  // The data begins with loop and then length, the reverse of PT2, followed by four bytes per
  // tick. Add runs before SetWord indexes the image, so the growth of the vector does not disturb
  // the write.
  void Sample(int s, const std::vector<uint8_t>& data) { SetWord(105 + 2 * s, Add(data)); }
  void Ornament(int o, const std::vector<uint8_t>& data) { SetWord(169 + 2 * o, Add(data)); }

  // Hands out the image itself for direct changes, and is not const. A const builder therefore has
  // to be copied first, as the hostile image tests do.
  std::vector<uint8_t>& Bytes() { return bytes_; }
  size_t PatternTable() const { return patternTable_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t patternTable_ = 0;
};

// A stream of one empty group standing for 256 lines.
const std::vector<uint8_t> kRest = {0xB1, 0x00, 0xD0};

// A one-position image whose pattern 0 has the three given streams.
ImageBuilder OnePattern(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b = kRest,
                        const std::vector<uint8_t>& c = kRest) {
  ImageBuilder img;
  img.Positions({0}, 1);
  img.Pattern(0, a, b, c);
  return img;
}

struct Loaded {
  bool ok = false;
  std::unique_ptr<TModule> module;
  std::unique_ptr<TModule> second;
};

// The size argument defaults to the whole vector; a smaller value claims a shorter image while the
// buffer keeps its bytes. An empty ask stands for a caller that cannot question the user.
Loaded Load(const std::vector<uint8_t>& bytes, const TSettings& settings = DefaultSettings(),
            const TAskYesNo& ask = {}, size_t size = SIZE_MAX) {
  Loaded r;
  r.module = NewModule(settings);
  r.ok = LoadPT3(bytes.data(), size == SIZE_MAX ? bytes.size() : size, *r.module, r.second,
                 settings, ask);
  return r;
}

// The tests below write -1 for no note and -2 for sound off. The other fields default to 0,
// meaning not set by the stream.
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

// ---- header ----

struct HeaderCase {
  const char* header;
  int level;    // with DetectFeaturesLevel on
  bool nebrix;  // with DetectModuleHeader on
};

class PT3ReaderHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(PT3ReaderHeader, DetectsFeaturesLevelAndHeaderChoice) {
  const HeaderCase& hc = GetParam();
  ImageBuilder img(hc.header);
  // An empty position list needs no patterns, so the header alone is enough for a load that
  // succeeds.
  img.Positions({}, 0);

  Loaded detected = Load(img.Bytes());
  ASSERT_TRUE(detected.ok);
  EXPECT_EQ(detected.module->FeaturesLevel, hc.level);
  EXPECT_EQ(detected.module->NebrixModuleHeader, hc.nebrix);
  EXPECT_EQ(detected.second, nullptr);

  // With detection off the new module's own values stay.
  TSettings off;
  off.DetectFeaturesLevel = false;
  off.DetectModuleHeader = false;
  off.FeaturesLevel = 2;
  // The flag is the opposite of what detection would choose, so a detection that ran in spite of
  // its switch would show in every case.
  off.NebrixModuleHeader = !hc.nebrix;
  Loaded kept = Load(img.Bytes(), off);
  ASSERT_TRUE(kept.ok);
  EXPECT_EQ(kept.module->FeaturesLevel, 2);
  EXPECT_EQ(kept.module->NebrixModuleHeader, !hc.nebrix);
}

INSTANTIATE_TEST_SUITE_P(Versions, PT3ReaderHeader,
                         ::testing::Values(HeaderCase{"ProTracker 3.0 compilation of ", 0, false},
                                           HeaderCase{"ProTracker 3.5 compilation of ", 0, false},
                                           HeaderCase{"ProTracker 3.6 compilation of ", 1, false},
                                           HeaderCase{"ProTracker 3.7 compilation of ", 2, false},
                                           HeaderCase{"ProTracker 3.9 compilation of ", 2, false},
                                           HeaderCase{"ProTracker 3.x compilation of ", 1, false},
                                           HeaderCase{"Nebrix Tracker II 1.0 module: ", 1, true},
                                           HeaderCase{"Some Other Tracker compilation", 0, true}));

TEST(PT3Reader, ReadsTextsAndHeaderFields) {
  ImageBuilder img;
  img.SetText(30, "My Song");
  // The author starts at 66, right after the four characters of " by " at 62.
  img.SetText(66, "Somebody\t\x01");  // trailing control characters go too
  img.SetByte(99, 1);
  img.SetByte(100, 6);
  img.SetByte(102, 1);
  img.Positions({0, 0}, 1);
  // Only channel A carries an end mark. Its 0x00 stops the pattern before B and C are read for a
  // second line, so one byte is enough for each.
  img.Pattern(0, {0xD0, 0x00}, {0xD0}, {0xD0});
  Loaded r = Load(img.Bytes());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.module->Title, "My Song");
  EXPECT_EQ(r.module->Author, "Somebody");
  EXPECT_EQ(r.module->NoteTable, 1);
  EXPECT_EQ(r.module->Speed, 6);
  EXPECT_EQ(r.module->Positions.Loop, 1);
  EXPECT_EQ(r.module->Positions.Length, 2);
  EXPECT_EQ(r.module->Positions.Value[1], 0);
}

// ---- samples and ornaments ----

TEST(PT3Reader, DecodesSampleTicks) {
  ImageBuilder img;
  img.Positions({}, 0);
  // In the first tick byte bit 0 switches the envelope off and bits 1 to 5 hold the signed shift:
  // 0x20 gives 10000, which is -16, and 0x1E gives 01111, which is 15. The second byte has the
  // amplitude in its low four bits. The tone shift follows as a signed word, low byte first, so
  // 0x00, 0x80 is -32768.
  img.Sample(1, {2, 4,                      //
                 0x00, 0x00, 0x00, 0x00,    // everything on, nothing else
                 0xFF, 0xFF, 0xFE, 0xFF,    // every bit set, shift -1, tone -2
                 0x20, 0x2A, 0x23, 0x01,    // shift -16, amplitude 10, accumulate env/noise
                 0x1E, 0x90, 0x00, 0x80});  // shift 15, tone and noise off, tone -32768
  Loaded r = Load(img.Bytes());
  ASSERT_TRUE(r.ok);
  const TSample* s = r.module->Samples[1].get();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Loop, 2);
  EXPECT_EQ(s->Length, 4);
  EXPECT_TRUE(s->Enabled);

  TSampleTick plain;
  plain.EnvelopeOn = plain.ToneOn = plain.NoiseOn = true;
  EXPECT_EQ(s->Items[0], plain);

  // With every bit set, envelope, tone and noise are all off, because their bits mean off rather
  // than on. The expected tick leaves those three fields at their defaults.
  TSampleTick all;
  all.EnvNoiseShift = -1;
  all.AmplitudeSlideUp = all.AmplitudeSlide = true;
  all.Amplitude = 15;
  all.EnvNoiseAccumulate = all.ToneAccumulate = true;
  all.ToneShift = -2;
  EXPECT_EQ(s->Items[1], all);

  TSampleTick third;
  third.EnvelopeOn = third.ToneOn = third.NoiseOn = true;
  third.EnvNoiseShift = -16;
  third.Amplitude = 10;
  third.EnvNoiseAccumulate = true;
  third.ToneShift = 0x0123;
  EXPECT_EQ(s->Items[2], third);

  TSampleTick fourth;
  fourth.EnvelopeOn = true;
  fourth.EnvNoiseShift = 15;
  fourth.ToneShift = -32768;
  EXPECT_EQ(s->Items[3], fourth);
}

TEST(PT3Reader, SkipsSamplesWithImpossibleLoopOrLength) {
  ImageBuilder img;
  img.Positions({}, 0);
  img.Sample(1, {64, 1, 0, 0, 0, 0});  // loop 64: skipped
  img.Sample(2, {0, 65, 0, 0, 0, 0});  // length 65: skipped
  std::vector<uint8_t> longest = {63, 64};
  longest.resize(2 + 64 * 4, 0);
  // Skips the two leading bytes and 63 ticks of four, then takes the second byte of the last tick:
  // 2 + 252 + 1 = 255. A reader that stopped one tick early would miss the 7.
  longest[2 + 63 * 4 + 1] = 0x07;  // last tick's amplitude
  img.Sample(3, longest);
  Loaded r = Load(img.Bytes());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.module->Samples[1], nullptr);
  EXPECT_EQ(r.module->Samples[2], nullptr);
  ASSERT_NE(r.module->Samples[3], nullptr);
  EXPECT_EQ(r.module->Samples[3]->Length, 64);
  EXPECT_EQ(r.module->Samples[3]->Loop, 63);
  EXPECT_EQ(r.module->Samples[3]->Items[63].Amplitude, 7);
  // Sample 4 was never added, so its offset word is still 0 and no sample is created.
  EXPECT_EQ(r.module->Samples[4], nullptr);
}

TEST(PT3Reader, ReadsOrnamentsOneToFifteenButNotZero) {
  ImageBuilder img;
  img.Positions({}, 0);
  // Ornament 0 gets well-formed data here, so the null result below comes from its number and not
  // from bad bytes.
  img.Ornament(0, {0, 1, 5});
  img.Ornament(1, {1, 3, 0x00, 0x0C, 0xF4});
  img.Ornament(15, {0, 2, 0x7F, 0x80});
  Loaded r = Load(img.Bytes());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.module->Ornaments[0], nullptr);
  const TOrnament* o1 = r.module->Ornaments[1].get();
  ASSERT_NE(o1, nullptr);
  EXPECT_EQ(o1->Loop, 1);
  EXPECT_EQ(o1->Length, 3);
  EXPECT_EQ(o1->Items[0], 0);
  EXPECT_EQ(o1->Items[1], 12);
  EXPECT_EQ(o1->Items[2], -12);
  const TOrnament* o15 = r.module->Ornaments[15].get();
  ASSERT_NE(o15, nullptr);
  EXPECT_EQ(o15->Items[0], 127);
  EXPECT_EQ(o15->Items[1], -128);
  for (int o = 2; o < 15; ++o) EXPECT_EQ(r.module->Ornaments[o], nullptr) << o;
}

// ---- event streams ----

TEST(PT3Reader, DecodesNoteEnvelopeOrnamentSampleVolumeAndSkipBytes) {
  // Each group ends with a note (0x50 plus the number), 0xC0 or 0xD0. A sample number after an
  // envelope byte is stored doubled, so 0x06 is sample 3, while 0xD2 names sample 2 directly. The
  // envelope period comes high byte first. Shapes after 0xB1 are counted from there: 0xB5 is 4.
  const std::vector<uint8_t> a = {
      0x1A, 0x01, 0x20, 0x06, 0x55,  // 0: envelope 10 period 0x0120, sample 3, note F-1
      0x43, 0xC7, 0xD2, 0x60,        // 1: ornament 3, volume 7, sample 2, note 16
      0xB0, 0xD0,                    // 2: envelope off (keeps ornament 3), no note
      0xB5, 0x12, 0x34, 0x50,        // 3: envelope 4 period 0x1234, note 0
      0x40, 0xC0,                    // 4: ornament 0 (and envelope off), sound off
      0xF7, 0x0A, 0xAF,              // 5: envelope off, ornament 7, sample 5, note 95
      0x10, 0x08, 0xD0,              // 6: envelope off with the current ornament 7, sample 4
      0xB1, 0x03, 0x52,              // 7: skip 3 (lines 8, 9 stay empty), note 2
      0xB1, 0x01, 0x06, 0x07, 0x0A, 0x0F, 0x00, 0x51,  // 10: ignored bytes, note 1
      0x00};                                           // end of the pattern at line 11
  const std::vector<uint8_t> c = {
      0x00, 0xB1, 0x02, 0xCF, 0x57,  // 0: a leading 0 is no end mark here; skip 2, vol 15
      0xB1, 0x00, 0xD5, 0x61};       // 2: skip 0 stands for 256 lines; sample 5, note 17
  Loaded r = Load(OnePattern(a, {0xB1, 0x00, 0xD0}, c).Bytes());
  ASSERT_TRUE(r.ok);
  const TPattern* p = r.module->Patterns[0].get();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Length, 11);

  const std::vector<TChannelLine> expectA = {Cell(5, 3, 0, 0, 10),
                                             Cell(16, 2, 3, 7),
                                             Cell(-1, 0, 3, 0, 15),
                                             Cell(0, 0, 3, 0, 4),
                                             Cell(-2, 0, 0, 0, 15),
                                             Cell(95, 5, 7, 0, 15),
                                             Cell(-1, 4, 7, 0, 15),
                                             Cell(2),
                                             Cell(-1),
                                             Cell(-1),
                                             Cell(1)};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(p->Items[i].Channel[0], expectA[i]) << "line " << i;
  EXPECT_EQ(p->Items[0].Envelope, 0x0120);
  EXPECT_EQ(p->Items[3].Envelope, 0x1234);
  EXPECT_EQ(p->Items[1].Envelope, 0);

  EXPECT_EQ(p->Items[0].Channel[2], Cell(7, 0, 0, 15));
  EXPECT_EQ(p->Items[1].Channel[2], Cell(-1));
  EXPECT_EQ(p->Items[2].Channel[2], Cell(17, 5));
  // The second group of channel C stands for far more lines than remain, so nothing more is read
  // from that stream before channel A ends the pattern.
  for (int i = 3; i < 11; ++i) EXPECT_EQ(p->Items[i].Channel[2], Cell(-1)) << i;
  for (int i = 0; i < 11; ++i) EXPECT_EQ(p->Items[i].Channel[1], Cell(-1)) << i;
}

TEST(PT3Reader, DecodesSpecialCommandsAndNoise) {
  const std::vector<uint8_t> b = {0x01, 0x5A, 0x03, 0xFD, 0xFF,  // 0: glissando step -3: command 2
                                  0x01, 0xD0, 0x02, 0x05, 0x00,  // 1: glissando step 5: command 1
                                  0x02, 0x5C, 0x01, 0x34, 0x12,
                                  0xF0, 0xFF,                    // 2: portamento, distance ignored
                                  0x03, 0xD0, 0x07,              // 3: sample position
                                  0x04, 0xD0, 0x09,              // 4: ornament position
                                  0x05, 0xD0, 0x02, 0x03,        // 5: vibrato 2 on, 3 off
                                  0x08, 0xD0, 0x04, 0x10, 0x00,  // 6: envelope slide +16
                                  0x08, 0xD0, 0x04, 0xF0, 0xFF,  // 7: envelope slide -16
                                  0x2B, 0x09, 0xD0, 0x06,        // 8: noise 11, tempo 6
                                  0x01, 0x09, 0xD0, 0x05,        // 9: the last command byte decides
                                  0xD0};                         // 10
  // Eleven one-line groups and the end mark in channel A give the pattern its length; channel B
  // has no end mark of its own.
  std::vector<uint8_t> a(11, 0xD0);
  a.push_back(0x00);
  Loaded r = Load(OnePattern(a, b).Bytes());
  ASSERT_TRUE(r.ok);
  const TPattern* p = r.module->Patterns[0].get();
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->Length, 11);
  const std::vector<TChannelLine> expect = {Cell(10, 0, 0, 0, 0, 2, 3, 3),
                                            Cell(-1, 0, 0, 0, 0, 1, 2, 5),
                                            Cell(12, 0, 0, 0, 0, 3, 1, 16),
                                            Cell(-1, 0, 0, 0, 0, 4, 0, 7),
                                            Cell(-1, 0, 0, 0, 0, 5, 0, 9),
                                            Cell(-1, 0, 0, 0, 0, 6, 0, 0x23),
                                            Cell(-1, 0, 0, 0, 0, 9, 4, 16),
                                            Cell(-1, 0, 0, 0, 0, 10, 4, 16),
                                            Cell(-1, 0, 0, 0, 0, 11, 0, 6),
                                            Cell(-1, 0, 0, 0, 0, 11, 0, 5),
                                            Cell(-1)};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(p->Items[i].Channel[1], expect[i]) << "line " << i;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p->Items[i].Noise, 0) << i;
  for (int i = 8; i < 11; ++i) EXPECT_EQ(p->Items[i].Noise, 11) << i;
}

TEST(PT3Reader, PatternWithoutEndMarkStopsAfter256Lines) {
  // One group standing for 256 lines: the end mark after it is never reached.
  Loaded r = Load(OnePattern({0xB1, 0x00, 0x50, 0x00}).Bytes());
  ASSERT_TRUE(r.ok);
  ASSERT_NE(r.module->Patterns[0], nullptr);
  EXPECT_EQ(r.module->Patterns[0]->Length, 256);
  EXPECT_EQ(r.module->Patterns[0]->Items[0].Channel[0].Note, 0);

  // 256 one-line groups and still no end mark.
  std::vector<uint8_t> a(256, 0xD0);
  Loaded r2 = Load(OnePattern(a).Bytes());
  ASSERT_TRUE(r2.ok);
  EXPECT_EQ(r2.module->Patterns[0]->Length, 256);
}

TEST(PT3Reader, DecodesEachUsedPatternOnce) {
  ImageBuilder img;
  img.Positions({2, 0, 2}, 3);
  img.Pattern(0, {0x51, 0x00}, {0xD0}, {0xD0});
  img.Pattern(2, {0x52, 0xD0, 0x00}, kRest, kRest);
  Loaded r = Load(img.Bytes());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.module->Positions.Length, 3);
  EXPECT_EQ(r.module->Positions.Value[0], 2);
  EXPECT_EQ(r.module->Positions.Value[1], 0);
  EXPECT_EQ(r.module->Positions.Value[2], 2);
  ASSERT_NE(r.module->Patterns[0], nullptr);
  ASSERT_NE(r.module->Patterns[2], nullptr);
  // Its table entry is all zeros, and the load succeeds because no position names pattern 1.
  EXPECT_EQ(r.module->Patterns[1], nullptr);  // pattern 1's table entry is never read
  EXPECT_EQ(r.module->Patterns[2]->Length, 2);
  EXPECT_EQ(r.module->Patterns[2]->Items[0].Channel[0].Note, 2);
  // The test line pattern is present after a load although no position in the file refers to it.
  EXPECT_NE(r.module->Patterns[kTestLinePattern], nullptr);
}

// ---- Turbo Sound pairs ----

TEST(PT3Reader, SplitByteOfVersion7MakesAPairAndSharesTempo) {
  ImageBuilder img("ProTracker 3.7 compilation of ");
  img.SetText(30, "Pair");
  img.SetByte(98, 4);  // split N = 4: file pattern d is pattern 3 - d of both modules
  // The positions name the first module's file patterns. The second module takes file pattern 3 -
  // d for each of them, so position 0 pairs file patterns 0 and 3, and position 1 pairs 1 and 2.
  img.Positions({0, 1}, 4);
  img.Pattern(0, {0x50, 0x00}, {0x03, 0xD0, 0x01}, {0xD0});  // first module, pattern 3
  img.Pattern(3, {0x51, 0x00}, {0x09, 0xD0, 0x05}, {0xD0});  // second module, pattern 3
  img.Pattern(1, {0x09, 0x52, 0x07, 0x00}, {0xD0}, {0xD0});  // first module, pattern 2
  img.Pattern(2, {0x53, 0x00}, {0xD0}, {0xD0});              // second module, pattern 2
  img.Sample(1, {0, 1, 0x00, 0x0F, 0x00, 0x00});
  img.Ornament(1, {0, 1, 0x05});
  Loaded r = Load(img.Bytes());
  ASSERT_TRUE(r.ok);
  ASSERT_NE(r.second, nullptr);
  TModule& m1 = *r.module;
  TModule& m2 = *r.second;

  // Samples, ornaments, texts and positions are stored once in the image, so both modules must
  // carry the same content.
  for (TModule* m : {&m1, &m2}) {
    EXPECT_EQ(m->Title, "Pair");
    EXPECT_EQ(m->FeaturesLevel, 2);
    EXPECT_EQ(m->Positions.Length, 2);
    EXPECT_EQ(m->Positions.Value[0], 3);
    EXPECT_EQ(m->Positions.Value[1], 2);
    ASSERT_NE(m->Samples[1], nullptr);
    EXPECT_EQ(m->Samples[1]->Items[0].Amplitude, 15);
    ASSERT_NE(m->Ornaments[1], nullptr);
    ASSERT_NE(m->Patterns[2], nullptr);
    ASSERT_NE(m->Patterns[3], nullptr);
    EXPECT_EQ(m->Patterns[0], nullptr);
    EXPECT_EQ(m->Patterns[1], nullptr);
    ASSERT_NE(m->Patterns[kTestLinePattern], nullptr);
  }
  // Separate records, not shared ones.
  EXPECT_NE(m1.Samples[1].get(), m2.Samples[1].get());
  EXPECT_NE(m1.Ornaments[1].get(), m2.Ornaments[1].get());

  EXPECT_EQ(m1.Patterns[3]->Items[0].Channel[0].Note, 0);
  EXPECT_EQ(m2.Patterns[3]->Items[0].Channel[0].Note, 1);
  EXPECT_EQ(m1.Patterns[2]->Items[0].Channel[0].Note, 2);
  EXPECT_EQ(m2.Patterns[2]->Items[0].Channel[0].Note, 3);

  // The second module's tempo goes to the first free channel of the first module, searched C, B,
  // A: C (B holds a command of its own).
  EXPECT_EQ(m1.Patterns[3]->Items[0].Channel[2], Cell(-1, 0, 0, 0, 0, 11, 0, 5));
  EXPECT_EQ(m1.Patterns[3]->Items[0].Channel[1], Cell(-1, 0, 0, 0, 0, 4, 0, 1));
  // The first module's tempo goes to the second module's channel C.
  EXPECT_EQ(m2.Patterns[2]->Items[0].Channel[2], Cell(-1, 0, 0, 0, 0, 11, 0, 7));
  // The first module keeps its own tempo command in channel A and gets no second copy in channel
  // C.
  EXPECT_EQ(m1.Patterns[2]->Items[0].Channel[0], Cell(2, 0, 0, 0, 0, 11, 0, 7));
  EXPECT_EQ(m1.Patterns[2]->Items[0].Channel[2], Cell(-1));
}

// A ProTracker 3.6 image that looks like a pair: positions 24 and 25, whose mirrored patterns 23
// and 22 hold plausible streams.
ImageBuilder Suspect36Image(char version = '6', int firstPosition = 24) {
  ImageBuilder img(std::string("ProTracker 3.") + version + " compilation of ");
  img.Positions({firstPosition, 25}, 48);
  img.Pattern(firstPosition, {0x54, 0x00}, {0xD0}, {0xD0});
  img.Pattern(25, {0x55, 0x00}, {0xD0}, {0xD0});
  img.Pattern(47 - firstPosition, {0x56, 0x00}, {0xD0}, {0xD0});
  img.Pattern(22, {0x57, 0x00}, {0xD0}, {0xD0});
  // The last stream is a single byte, so with this padding its offset is size - 9, below the limit
  // of size - 4.
  img.Add(std::vector<uint8_t>(8, 0));  // keeps every stream clear of the last 4 bytes
  return img;
}

TEST(PT3Reader, Version6PairIsImportedWhenTheUserSaysYes) {
  std::vector<std::string> asked;
  Loaded r = Load(Suspect36Image().Bytes(), DefaultSettings(), [&](const std::string& q) {
    asked.push_back(q);
    return true;
  });
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "This PT 3.6 module may contain Turbo Sound data. Try to import?");
  ASSERT_NE(r.second, nullptr);
  // N = 48: file pattern d plays as pattern 47 - d.
  for (TModule* m : {r.module.get(), r.second.get()}) {
    EXPECT_EQ(m->Positions.Length, 2);
    EXPECT_EQ(m->Positions.Value[0], 23);
    EXPECT_EQ(m->Positions.Value[1], 22);
  }
  // The notes 4 to 7 tell the four file patterns apart, so a swap between the modules or between
  // the two positions would show.
  EXPECT_EQ(r.module->Patterns[23]->Items[0].Channel[0].Note, 4);  // from file pattern 24
  EXPECT_EQ(r.second->Patterns[23]->Items[0].Channel[0].Note, 6);  // from file pattern 23
  EXPECT_EQ(r.module->Patterns[22]->Items[0].Channel[0].Note, 5);
  EXPECT_EQ(r.second->Patterns[22]->Items[0].Channel[0].Note, 7);
}

TEST(PT3Reader, Version6PairIsOneModuleWhenTheUserSaysNoOrNobodyAnswers) {
  int asked = 0;
  Loaded no = Load(Suspect36Image().Bytes(), DefaultSettings(), [&](const std::string&) {
    ++asked;
    return false;
  });
  EXPECT_EQ(asked, 1);
  // No callback is passed here, and that must count as a no rather than as a yes or a failed load.
  Loaded unasked = Load(Suspect36Image().Bytes());
  for (Loaded* r : {&no, &unasked}) {
    ASSERT_TRUE(r->ok);
    EXPECT_EQ(r->second, nullptr);
    EXPECT_EQ(r->module->Positions.Value[0], 24);
    EXPECT_EQ(r->module->Positions.Value[1], 25);
    EXPECT_EQ(r->module->Patterns[24]->Items[0].Channel[0].Note, 4);
    // File pattern 23 does hold data, but without the pair no position reaches it, so it is not
    // decoded.
    EXPECT_EQ(r->module->Patterns[23], nullptr);
  }
}

// Each case breaks one condition of an image that would otherwise lead to the question. The
// callback answers yes, so a question asked by mistake would also show as a second module.
TEST(PT3Reader, Version6QuestionNeedsEveryCondition) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"version 5", Suspect36Image('5').Bytes()});
  cases.push_back({"a position below 24", Suspect36Image('6', 23).Bytes()});
  {
    ImageBuilder img = Suspect36Image();
    img.SetWord(img.PatternTable() + 6 * 22 + 4, 99);  // channel C offset of pattern 22 below 100
    cases.push_back({"offset below 100", img.Bytes()});
  }
  {
    ImageBuilder img = Suspect36Image();
    // Exactly size - 4 is the first offset that no longer passes, so this tests the edge of the
    // check.
    img.SetWord(img.PatternTable() + 6 * 23, img.Bytes().size() - 4);  // not below size - 4
    cases.push_back({"offset near the end", img.Bytes()});
  }
  for (const Case& c : cases) {
    bool asked = false;
    Loaded r = Load(c.bytes, DefaultSettings(), [&](const std::string&) {
      asked = true;
      return true;
    });
    EXPECT_FALSE(asked) << c.what;
    EXPECT_EQ(r.second, nullptr) << c.what;
  }
}

// ---- hostile images ----

TEST(PT3Reader, FailsCleanlyOnReadsOutsideTheImage) {
  const ImageBuilder good = OnePattern({0x50, 0x00});
  // Proves that the base image is sound, so each failure below comes from its own change. The copy
  // is needed because Bytes is not const.
  ASSERT_TRUE(Load(ImageBuilder(good).Bytes()).ok);
  const size_t table = good.PatternTable();

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    // The default makes Load use the real vector size; only the case with a shortened size sets
    // it.
    size_t size = SIZE_MAX;
  };
  std::vector<Case> cases;
  {
    std::vector<uint8_t> b = ImageBuilder(good).Bytes();
    b.resize(150);
    cases.push_back({"truncated header", b});
  }
  {
    ImageBuilder img;  // positions run to the end without their end mark
    img.Bytes().resize(201);
    img.Bytes().insert(img.Bytes().end(), 40, 0);
    cases.push_back({"positions without end mark", img.Bytes()});
  }
  {
    ImageBuilder img(good);
    img.SetWord(103, 60000);
    cases.push_back({"pattern table outside", img.Bytes()});
  }
  {
    ImageBuilder img(good);
    // The word at table + 2 is channel B's offset in the entry of pattern 0.
    img.SetWord(table + 2, 0xFFFF);
    cases.push_back({"stream offset outside", img.Bytes()});
  }
  {
    ImageBuilder img(good);
    // Appended last, so the image ends right after the two bytes and the four bytes of the
    // promised tick are missing.
    img.Sample(7, {0, 1});  // loop and length, but the tick passes the end
    cases.push_back({"sample data past the end", img.Bytes()});
  }
  {
    ImageBuilder img(good);
    img.SetWord(169 + 2 * 3, 0xFFF0);
    cases.push_back({"ornament offset outside", img.Bytes()});
  }
  // A stream of ignored bytes that never ends its group.
  cases.push_back({"group running off the end",
                   OnePattern({0xD0}, {0xD0}, std::vector<uint8_t>(500, 0x06)).Bytes()});
  // A good buffer whose real size stops inside the stream: the bytes beyond it are not trusted.
  cases.push_back({"real size inside a stream", ImageBuilder(good).Bytes(),
                   ImageBuilder(good).Bytes().size() - 2});
  cases.push_back({"empty image", {}});

  for (const Case& c : cases) {
    Loaded r = Load(c.bytes, DefaultSettings(), {}, c.size);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.second, nullptr) << c.what;
  }
  // A null image with a size reads nothing.
  auto m = NewModule();
  std::unique_ptr<TModule> second;
  EXPECT_FALSE(LoadPT3(nullptr, 1000, *m, second, DefaultSettings()));
}

TEST(PT3Reader, RandomImagesNeverBreakTheModelRanges) {
  // A fixed seed makes the engine give the same sequence on each run, so a failing round can be
  // repeated.
  std::mt19937 rng(12345);
  int loaded = 0;
  for (int round = 0; round < 1000; ++round) {
    const size_t size = 209 + rng() % 3000;  // room for the end mark written at 201..208
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    // Keep offsets inside the image so that the decoders get exercised, not only the checks.
    auto word = [&](size_t at) {
      // The result lies between 201 and size - 1, so an offset always points inside the image,
      // though the data it starts may still run past the end.
      const size_t w = 201 + rng() % (size - 201);
      bytes[at] = w & 0xFF;
      bytes[at + 1] = static_cast<uint8_t>(w >> 8);
    };
    word(103);
    // Covers both offset tables in one loop: 32 sample words from 105 and 16 ornament words from
    // 169, up to byte 200.
    for (int s = 0; s < 48; ++s) word(105 + 2 * s);
    // Written after the random fill, so the position list ends after at most seven entries, or
    // sooner if the fill already holds a 255.
    bytes[201 + rng() % 8] = 255;
    // Offset 13 is the place of the last version digit in a header such as "ProTracker 3.6".
    bytes[13] = static_cast<uint8_t>("5679"[rng() % 4]);
    Loaded r = Load(bytes, DefaultSettings(), [](const std::string&) { return true; });
    // A refused image is a valid outcome; the ranges are checked only for modules that loaded.
    if (!r.ok) continue;
    ++loaded;
    for (TModule* m : {r.module.get(), r.second.get()}) {
      // The second module exists only for a pair, so null is normal here.
      if (!m) continue;
      for (int p = 0; p < kMaxPatterns; ++p) {
        const TPattern* pat = m->Patterns[p].get();
        if (!pat) continue;
        ASSERT_GE(pat->Length, 0);
        ASSERT_LE(pat->Length, 256);
        // Goes through all stored lines, not just the first Length ones, so values left behind the
        // end of a pattern have to be in range as well.
        for (const TPatternLine& line : pat->Items) {
          ASSERT_LE(line.Noise, 31);
          for (const TChannelLine& c : line.Channel) {
            ASSERT_GE(c.Note, -2);
            ASSERT_LE(c.Note, 95);
            ASSERT_LE(c.Sample, 31);
            ASSERT_LE(c.Ornament, 15);
            ASSERT_LE(c.Volume, 15);
            ASSERT_LE(c.Envelope, 15);
            ASSERT_LE(c.Delay, 15);
          }
        }
      }
      for (int s = 1; s <= kMaxSamples; ++s)
        if (m->Samples[s]) {
          ASSERT_LE(m->Samples[s]->Length, 64);
        }
    }
  }
  // Without this the test would pass even if every image were refused and no range had been
  // checked.
  EXPECT_GT(loaded, 0);  // some images were decoded all the way
}

}  // namespace
}  // namespace nebrix
