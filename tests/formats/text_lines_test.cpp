/*
 * Pins down the one-line text forms of notes, ornaments, sample ticks and pattern lines by running
 * readers and writers on literal strings. Case tables feed a string to a parser and compare the
 * filled structure, writer tests go from a structure to exact text, and round trips join the two.
 * Targets often hold other values beforehand, so a field that the parser must reset, or leave
 * alone on failure, shows up.
 */
#include "formats/text_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace nebrix {
namespace {

// Fields sit at fixed columns: period at 0, noise at 5, the three channels at 8, 22 and 36, in all
// 49 characters. A channel has 3 for the note, 4 for sample, envelope, ornament and volume, and 4
// for command, delay and parameter.
constexpr const char* kEmptyPatternLine = "....|..|--- .... ....|--- .... ....|--- .... ....";

// ---- Note names ----

TEST(NoteNames, ParsesNamesSharpsNoNoteAndRelease) {
  struct Case {
    const char* text;
    int note;
  };
  // A note number is 12 times the octave less one, plus the semitone: A-4 is 36 + 9 = 45. A sharp
  // adds one even across an octave, so B#7 gives 72 + 11 + 1 = 84, the same as C-8.
  const Case cases[] = {
      {"C-1", 0},  {"C#1", 1},  {"A-4", 45},      {"B-8", 95},        {"B#7", 84},
      {"E#4", 41}, {"F-4", 41}, {"---", kNoNote}, {"R--", kSoundOff}, {"D-3", 26},  // 2 + 24
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<int> note = ParseNoteName(c.text);
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(*note, c.note);
  }
}

TEST(NoteNames, RefusesWhatIsNotANote) {
  // B#8 would be 95 + 1 = 96, one past the top note, so the sharp has to count in the range check.
  // Letters must be upper case here, unlike the digits of a pattern line.
  for (const char* text : {"B#8", "C-9", "C-0", "H-1", "C+1", "c-1", "r--", "C-", "", "-- "}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseNoteName(text).has_value());
  }
}

TEST(NoteNames, WritesEveryNoteSoThatItReadsBack) {
  EXPECT_EQ(NoteToText(0), "C-1");
  EXPECT_EQ(NoteToText(13), "C#2");
  EXPECT_EQ(NoteToText(45), "A-4");
  EXPECT_EQ(NoteToText(95), "B-8");
  EXPECT_EQ(NoteToText(kNoNote), "---");
  EXPECT_EQ(NoteToText(kSoundOff), "R--");
  for (int n = -2; n <= kMaxNote; ++n) EXPECT_EQ(ParseNoteName(NoteToText(n)), n) << n;
}

// ---- Ornament line ----

TEST(OrnamentLine, ParsesValuesAndLoop) {
  struct Case {
    const char* text;
    std::vector<int> values;
    int loop;
  };
  // The loop is an index, not a value: in the third case three values come before the L, so it is
  // 3. Values outside eight bits wrap, as in 200 - 256 = -56 and -129 + 256 = 127, and the line is
  // still accepted.
  const Case cases[] = {
      {"L0,3,7", {0, 3, 7}, 0},
      {"12,L0", {12, 0}, 1},
      {"-96,-96,-96,L0,-12,-24,24,0", {-96, -96, -96, 0, -12, -24, 24, 0}, 3},
      {" 5 , +2 ,-2 ", {5, 2, -2}, 0},
      {"1,l2", {1, 2}, 0},       // only the upper-case letter marks the loop
      {"1L2-3", {1, 2, -3}, 1},  // a sign starts the next value even without a comma
      {"200,-128,255,256,-129", {-56, -128, -1, 0, 127}, 0},  // kept as 8-bit values
      {"1,2,L", {1, 2}, 1},  // a mark after the last value loops on the last value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TOrnament o;
    // Stale nines in the items let the last loop prove that the parser clears what lies past the
    // new length.
    o.Items.fill(9);
    ASSERT_TRUE(ParseOrnamentLine(c.text, o));
    ASSERT_EQ(o.Length, static_cast<int>(c.values.size()));
    EXPECT_EQ(o.Loop, c.loop);
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(o.Items[i], c.values[i]) << i;
    for (size_t i = c.values.size(); i < o.Items.size(); ++i) ASSERT_EQ(o.Items[i], 0) << i;
  }
}

TEST(OrnamentLine, FailsWithoutValuesOrOnALoneSignAndLeavesTheOrnament) {
  // A sign without digits fails the whole line even between good values, as in 3,+,4. The preset
  // length and first item must survive, so nothing may reach the target before the line has proved
  // good.
  for (const char* text : {"", "abc", "L", "1,+", "-", "3,+,4"}) {
    SCOPED_TRACE(text);
    TOrnament o;
    o.Length = 7;
    o.Items[0] = 5;
    EXPECT_FALSE(ParseOrnamentLine(text, o));
    EXPECT_EQ(o.Length, 7);
    EXPECT_EQ(o.Items[0], 5);
  }
}

TEST(OrnamentLine, TakesAtMost255Values) {
  std::string text;
  // The values repeat 0 to 99, so the last one kept, at index 254, is 254 % 100 = 54. The 45
  // values after it are dropped without an error.
  for (int i = 0; i < 300; ++i) text += std::to_string(i % 100) + ",";
  TOrnament o;
  ASSERT_TRUE(ParseOrnamentLine(text, o));
  EXPECT_EQ(o.Length, 255);
  EXPECT_EQ(o.Items[254], 54);
}

TEST(OrnamentLine, WritesSignedValuesWithTheLoopLetter) {
  TOrnament o;
  o.Length = 8;
  o.Loop = 3;
  const int8_t values[] = {-96, -96, -96, 0, -12, -24, 24, 0};
  std::copy(std::begin(values), std::end(values), o.Items.begin());
  EXPECT_EQ(OrnamentToText(o), "-96,-96,-96,L0,-12,-24,24,0");

  TOrnament single;
  EXPECT_EQ(OrnamentToText(single), "L0");
  EXPECT_EQ(OrnamentToText(nullptr), "L0");
}

// ---- Sample line ----

TEST(SampleLine, ReadsFieldsTolerantly) {
  struct Case {
    const char* text;
    bool decimalNoise;
    TSampleTick tick;
    bool loop;
  };
  // The expected ticks start from defaults and set just what their text turns on. An underscore
  // leaves the flag of its column off, ^ sets accumulation, and + or - after the amplitude sets a
  // slide up or down.
  TSampleTick toneF;
  toneF.ToneOn = true;
  toneF.Amplitude = 15;
  TSampleTick shifted = toneF;
  shifted.ToneShift = -3;
  shifted.Amplitude = 11;
  TSampleTick full;
  full.ToneOn = full.NoiseOn = full.EnvelopeOn = true;
  full.ToneShift = 0x1A2;
  full.ToneAccumulate = full.EnvNoiseAccumulate = true;
  full.EnvNoiseShift = -15;
  full.Amplitude = 7;
  full.AmplitudeSlide = full.AmplitudeSlideUp = true;
  TSampleTick noiseDown;
  noiseDown.NoiseOn = true;
  noiseDown.EnvNoiseShift = 10;
  noiseDown.Amplitude = 3;
  noiseDown.AmplitudeSlide = true;
  TSampleTick toneOnly;
  toneOnly.ToneOn = true;
  TSampleTick ampOnly;
  ampOnly.Amplitude = 15;
  // The five bits are sign-extended: -10 hex is -16, +0F is 15, and +1F is 31 - 32 = -1.
  auto envNoise = [](int shift) {
    TSampleTick t;
    t.EnvNoiseShift = static_cast<int8_t>(shift);
    return t;
  };
  TSampleTick decimalTwenty = toneF;
  decimalTwenty.EnvNoiseShift = -12;  // 20 = 0b10100: five bits, sign-extended

  // The loop mark may be l or L here, while an ornament line takes just the upper-case letter. The
  // last two cases have the same text and differ through decimalNoise alone.
  const Case cases[] = {
      {"T.. +000_ +00_ F_", false, toneF, false},
      {"T.. -003_ +00_ B_ L", false, shifted, true},
      {"T.. +000_ +00_ F_ l", false, toneF, true},
      {"TNE +1A2^ -0F^ 7+", false, full, false},
      {".N. +000_ +0A_ 3-", false, noiseDown, false},
      {"T", false, toneOnly, false},  // every other field keeps its default
      {"tne +000_ +00_ F_", false, ampOnly,
       false},  // lower case finds the column, turns nothing on
      {"... +000_ +00_ 0_ L", false, TSampleTick{}, true},
      {"... +000_ -10_ 0_", false, envNoise(-16), false},
      {"... +000_ +0F_ 0_", false, envNoise(15), false},
      {"... +000_ +1F_ 0_", false, envNoise(-1), false},  // only five bits are kept
      {"... +000_ +00_ 1F_", false, ampOnly, false},      // and four of the amplitude
      {"T.. +000_ 20_ F_", true, decimalTwenty, false},   // decimal at the 11th character
      {"T.. +000_ 20_ F_", false, toneF, false},          // hex 0x20: low five bits 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TSampleTick t = full;  // every field must be reset first
    EXPECT_EQ(ParseSampleTick(c.text, t, c.decimalNoise), c.loop);
    EXPECT_EQ(t, c.tick);
  }
}

TEST(SampleLine, LoopMarkSetsTheSampleLoopOnlyWhenPresent) {
  TSample s;
  // The 5 must survive the unmarked line. Lines of a sample come in one at a time, so a parser
  // that reset the loop on unmarked ones would lose a mark read earlier.
  s.Loop = 5;
  ParseSampleLine("T.. +000_ +00_ F_", s, 2, false);
  EXPECT_EQ(s.Loop, 5);
  EXPECT_TRUE(s.Items[2].ToneOn);
  ParseSampleLine("T.. +000_ +00_ F_ L", s, 3, false);
  EXPECT_EQ(s.Loop, 3);
}

TEST(SampleLine, WritesTheSeventeenCharacterForm) {
  TSampleTick shifted;
  shifted.ToneOn = true;
  shifted.ToneShift = -3;
  shifted.Amplitude = 11;
  EXPECT_EQ(SampleTickToText(shifted), "T.. -003_ +00_ B_");

  TSampleTick full;
  full.ToneOn = full.NoiseOn = full.EnvelopeOn = true;
  full.ToneShift = 0x1A2;
  full.ToneAccumulate = full.EnvNoiseAccumulate = true;
  full.EnvNoiseShift = -15;
  full.Amplitude = 7;
  full.AmplitudeSlide = full.AmplitudeSlideUp = true;
  EXPECT_EQ(SampleTickToText(full), "TNE +1A2^ -0F^ 7+");

  TSampleTick down;
  down.ToneShift = -0xFFF;
  down.EnvNoiseShift = 12;
  down.AmplitudeSlide = true;
  EXPECT_EQ(SampleTickToText(down), "... -FFF_ +0C_ 0-");
  EXPECT_EQ(SampleTickToText(TSampleTick{}), "... +000_ +00_ 0_");
}

TEST(SampleLine, WholeSampleLinesCarryTheLoopMark) {
  // A null sample still yields one silent line with the loop mark, so a section written from it is
  // not empty.
  EXPECT_EQ(SampleToLines(nullptr), std::vector<std::string>{"... +000_ +00_ 0_ L"});
  TSample s;
  s.Length = 3;
  s.Loop = 1;
  s.Items[0].ToneOn = true;
  s.Items[2].Amplitude = 9;
  EXPECT_EQ(SampleToLines(&s), (std::vector<std::string>{"T.. +000_ +00_ 0_", "... +000_ +00_ 0_ L",
                                                         "... +000_ +00_ 9_"}));
}

// ---- Pattern line ----

TEST(PatternLine, ReadsEveryColumn) {
  // Digits run past F: G is 16 and V is 31, so one character covers samples and ornaments up to
  // 31. GA5F is sample 16, envelope 10, ornament 5, volume 15, and 1F2A is command 1, delay 15,
  // parameter 42. A dot counts as 0.
  TPatternLine line;
  ASSERT_TRUE(
      ParsePatternLine("1234|1F|C#2 GA5F 1F2A|R-- V.V1 ...1|B-8 .... F.FF", line, false, 2));
  EXPECT_EQ(line.Envelope, 0x1234);
  EXPECT_EQ(line.Noise, 31);
  const TChannelLine& a = line.Channel[0];
  EXPECT_EQ(a.Note, 13);
  EXPECT_EQ(a.Sample, 16);
  EXPECT_EQ(a.Envelope, 10);
  EXPECT_EQ(a.Ornament, 5);
  EXPECT_EQ(a.Volume, 15);
  EXPECT_EQ(a.Command, 1);
  EXPECT_EQ(a.Delay, 15);
  EXPECT_EQ(a.Parameter, 0x2A);
  const TChannelLine& b = line.Channel[1];
  EXPECT_EQ(b.Note, kSoundOff);
  EXPECT_EQ(b.Sample, 31);
  EXPECT_EQ(b.Envelope, 0);
  EXPECT_EQ(b.Ornament, 31);
  EXPECT_EQ(b.Volume, 1);
  EXPECT_EQ(b.Parameter, 1);
  const TChannelLine& c = line.Channel[2];
  EXPECT_EQ(c.Note, 95);
  EXPECT_EQ(c.Command, 15);
  EXPECT_EQ(c.Delay, 0);
  EXPECT_EQ(c.Parameter, 255);

  TPattern p;
  ASSERT_TRUE(
      ParsePatternLine("....|..|A-4 1F1E ....|--- .... ....|A-4 1F3E ....", p, 7, false, 2));
  // The structure orders its fields differently from the text: 1F1E is sample 1, envelope 15,
  // ornament 1, volume 14, but the initializer puts the envelope after the volume.
  EXPECT_EQ(p.Items[7].Channel[0], (TChannelLine{45, 1, 1, 14, 15, 0, 0, 0}));
  EXPECT_EQ(p.Items[7].Channel[1], EmptyCell());
  EXPECT_EQ(p.Items[7].Channel[2], (TChannelLine{45, 1, 3, 14, 15, 0, 0, 0}));
}

TEST(PatternLine, DigitsAreCaseBlindAndSeparatorsUnchecked) {
  TPatternLine line;
  ASSERT_TRUE(
      ParsePatternLine("abcdx..xC-1 g.v. ....x--- .... ....x--- .... ....", line, false, 2));
  EXPECT_EQ(line.Envelope, 0xABCD);
  EXPECT_EQ(line.Channel[0].Sample, 16);
  EXPECT_EQ(line.Channel[0].Ornament, 31);
}

TEST(PatternLine, RefusesWrongLengthsAndFieldsOutOfRange) {
  const std::string base = kEmptyPatternLine;
  // Overwrites characters in place, so the line keeps its 49 characters and a case fails for its
  // field, not its length.
  auto with = [&base](size_t pos, const char* text) {
    std::string s = base;
    s.replace(pos, std::char_traits<char>::length(text), text);
    return s;
  };
  struct Case {
    std::string text;
    bool decimalNoise;
    bool ok;
  };
  // Reading a digit and checking the range are separate matters. G is accepted as the digit 16, so
  // ..G0 gives 16 * 16 = 256 and fails for its size, whereas W is no digit at all. In the same way
  // V... as a period is 31 * 4096 = 126976. Noise ends at 31 in both bases, written 1F or 31.
  const Case cases[] = {
      {base, false, true},
      {base.substr(0, 47), false, false},
      {base + ".", false, false},
      {base.substr(1), false, false},       // 48 characters but no note in front
      {with(8, "C-1 V..."), false, true},   // sample V = 31
      {with(8, "C-1 W..."), false, false},  // W is no digit
      {with(8, "C-1 .G.."), false, false},  // envelope shape 16
      {with(8, "C-1 ..V."), false, true},   // ornament 31
      {with(8, "C-1 ...G"), false, false},  // volume 16
      {with(17, "G..."), false, false},     // command 16
      {with(17, ".G.."), false, false},     // delay 16
      {with(17, "..FF"), false, true},      // parameter 255
      {with(17, "..G0"), false, false},     // parameter 256
      {with(5, "1F"), false, true},         // noise 31
      {with(5, "20"), false, false},        // noise 32
      {with(0, "V..."), false, false},      // period above 65535 and no note
      {with(8, "H-1"), false, false},
      {with(36, "B#8"), false, false},
      {with(5, "31"), true, true},
      {with(5, "32"), true, false},
      {with(5, "1F"), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TPatternLine line;
    line.Noise = 7;
    EXPECT_EQ(ParsePatternLine(c.text, line, c.decimalNoise, 2), c.ok);
    if (!c.ok) {
      EXPECT_EQ(line.Noise, 7);  // a failing line leaves the target alone
    }
  }
}

TEST(PatternLine, DecimalNoiseReadsDecimalDigits) {
  TPatternLine line;
  std::string text = kEmptyPatternLine;
  text.replace(5, 2, "20");
  ASSERT_TRUE(ParsePatternLine(text, line, true, 2));
  EXPECT_EQ(line.Noise, 20);
  text.replace(5, 2, ".5");
  ASSERT_TRUE(ParsePatternLine(text, line, true, 2));
  EXPECT_EQ(line.Noise, 5);
}

TEST(PatternLine, EnvelopeGivenAsNoteTakesThePeriodOfThatNote) {
  // 48 characters: a 3-character note in place of the 4-digit period.
  const std::string text = "C-4|1F|A-4 1F1E ....|--- .... ....|--- .... ...2";
  ASSERT_EQ(text.size(), 48u);
  TPatternLine line;
  ASSERT_TRUE(ParsePatternLine(text, line, false, 2));
  EXPECT_EQ(line.Envelope, 26);  // table 2: C-4 = 418, 418 / 16 = 26.125
  EXPECT_EQ(line.Noise, 31);
  EXPECT_EQ(line.Channel[0].Note, 45);
  EXPECT_EQ(line.Channel[0].Volume, 14);
  EXPECT_EQ(line.Channel[2].Parameter, 2);
  ASSERT_TRUE(ParsePatternLine(text, line, false, 0));
  EXPECT_EQ(line.Envelope, 24);  // table 0: C-4 = 388, 388 / 16 = 24.25
  // Swapping the first three characters keeps the 48-character form, in which the later fields sit
  // one column further left.
  ASSERT_TRUE(ParsePatternLine("A-1" + text.substr(3), line, false, 2));
  EXPECT_EQ(line.Envelope, 124);  // 1989 / 16 = 124.3
  // No note and release are no periods.
  EXPECT_FALSE(ParsePatternLine("---" + text.substr(3), line, false, 2));
  EXPECT_FALSE(ParsePatternLine("R--" + text.substr(3), line, false, 2));
}

TEST(PatternLine, WritesTheFileForm) {
  TPatternLine line;
  EXPECT_EQ(PatternLineToText(line), kEmptyPatternLine);
  // Zero fields and leading zeros are written as dots: 0x12 becomes ..12, and command 15, delay 0,
  // parameter 255 become F.FF.
  line.Envelope = 0x12;
  line.Noise = 5;
  line.Channel[0] = TChannelLine{13, 16, 5, 15, 10, 1, 15, 0x2A};
  line.Channel[1] = TChannelLine{kSoundOff, 31, 31, 1, 0, 0, 0, 1};
  line.Channel[2] = TChannelLine{95, 0, 0, 0, 0, 15, 0, 255};
  EXPECT_EQ(PatternLineToText(line), "..12|.5|C#2 GA5F 1F2A|R-- V.V1 ...1|B-8 .... F.FF");
  line.Envelope = 0x1234;
  line.Noise = 0x1F;
  EXPECT_EQ(PatternLineToText(line), "1234|1F|C#2 GA5F 1F2A|R-- V.V1 ...1|B-8 .... F.FF");

  TPattern p;
  p.Items[3] = line;
  EXPECT_EQ(PatternLineToText(p, 3), PatternLineToText(line));
}

TEST(PatternLine, DisplayOptions) {
  TPatternLine line;
  line.Noise = 20;
  // Period 26 stands for a tone of about 26 * 16 = 416, nearest to C-4 at 418 in table 2. The name
  // is padded to four characters, so the columns do not move.
  line.Envelope = 26;
  line.Channel[0].Note = 0;
  line.Channel[2].Volume = 15;
  TPatternTextOptions screen;
  screen.separator = ' ';
  screen.decimalNoise = true;
  screen.envelopeAsNote = true;
  screen.noteTable = 2;
  EXPECT_EQ(PatternLineToText(line, screen), " C-4 20 C-1 .... .... --- .... .... --- ...F ....");
  // The order lists which channel goes in each place: first channel 2 with its volume F, then
  // channel 0 with C-1, then channel 1.
  screen.channelOrder = {2, 0, 1};
  EXPECT_EQ(PatternLineToText(line, screen), " C-4 20 --- ...F .... C-1 .... .... --- .... ....");
  // A period whose note lies above 60 stays hexadecimal: period 1 is nearest to note 86.
  line.Envelope = 1;
  line.Noise = 5;
  EXPECT_EQ(PatternLineToText(line, screen).substr(0, 7), "...1 .5");
}

TEST(PatternLine, WrittenLinesReadBack) {
  TPatternLine line;
  line.Envelope = 0xFFFF;
  line.Noise = 31;
  // The formulas end at the limits of the columns: ch = 2 gives sample 31 and volume 15. Sample 32
  // or volume 16 has no single character that the reader accepts.
  for (int ch = 0; ch < 3; ++ch)
    line.Channel[ch] = TChannelLine{static_cast<int8_t>(30 * ch),  static_cast<uint8_t>(29 + ch),
                                    static_cast<uint8_t>(17 + ch), static_cast<uint8_t>(13 + ch),
                                    static_cast<uint8_t>(12 + ch), static_cast<uint8_t>(ch),
                                    static_cast<uint8_t>(7 * ch),  static_cast<uint8_t>(120 * ch)};
  TPatternLine back;
  ASSERT_TRUE(ParsePatternLine(PatternLineToText(line), back, false, 2));
  EXPECT_EQ(back, line);
}

}  // namespace
}  // namespace nebrix
