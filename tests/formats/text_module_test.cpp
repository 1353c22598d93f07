/*
 * Checks the text form of whole modules in both directions: loading with result codes and line
 * numbers, and saving to exact bytes. Load and LoadHeader wrap a text so that a case can name just
 * the lines it is about, while Save returns the written text. The round-trip tests join the two
 * and compare modules field by field with ExpectSameModule. Up to three modules are taken from one
 * file, the first into an object made by the caller, the others returned through pointers that
 * stay null on failure.
 */
#include "formats/text_module.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "formats/text_lines.h"

namespace nebrix {
namespace {

constexpr const char* kEmptyLine = "....|..|--- .... ....|--- .... ....|--- .... ....";

// One section of each kind: the smallest body a module needs.
const std::string kSections = std::string("[Ornament1]\nL0\n[Sample1]\nT.. +000_ +00_ F_ L\n") +
                              "[Pattern0]\n" + kEmptyLine + "\n";

// These frequencies differ from the 1750000 and 48828 of a module made without settings, so a test
// can tell where a loaded value came from.
TSettings TestSettings() {
  TSettings s;
  s.DefaultChipFreq = 1773400;
  s.DefaultIntFreq = 50000;
  return s;
}

struct Loaded {
  TTextLoadResult result;
  std::unique_ptr<TModule> first, second, third;
};

Loaded Load(const std::string& text) {
  Loaded l;
  l.first = NewModule(TestSettings());
  std::istringstream in(text);
  l.result = LoadTextModule(in, *l.first, l.second, l.third, TestSettings());
  return l;
}

// A module of the header lines given, with one section of each kind.
Loaded LoadHeader(const std::string& header) {
  return Load("[Module]\n" + header + "\n" + kSections);
}

std::string Save(const TModule& m, bool append = false) {
  std::ostringstream out;
  SaveTextModule(out, m, append);
  return out.str();
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched
  // string is not replaced again. With an empty replacement it goes on at the same place, where
  // the rest has moved up.
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size())
    s.replace(p, from.size(), to);
  return s;
}

// Builds a path and creates nothing. The process id keeps test processes that run at the same time
// from using one file.
std::filesystem::path TempFile(const char* name) {
  return std::filesystem::temp_directory_path() /
         (std::string("nebrix_text_module_") + std::to_string(::getpid()) + "_" + name);
}

// ---- Result codes and messages ----

TEST(TextModuleLoad, ResultCodesWithTheirLines) {
  struct Case {
    const char* name;
    std::string text;
    int code, line;
  };
  const std::string module = "[Module]\n";
  const Case cases[] = {
      {"empty file", "", 1, 0},
      {"only blank lines", "\n  \n", 1, 2},
      {"header before the module line", "Title=x\n[Module]\n" + kSections, 1, 1},
      {"lower case module line", "\n[module]\n" + kSections, 0, 8},
      {"header line without =", module + "Title\n" + kSections, 2, 2},
      {"header line starting with =", module + "\n=5\n" + kSections, 2, 3},
      {"speed out of range", module + "Title=a\nSpeed=0\n" + kSections, 3, 3},
      {"ornament at end of file", module + "[Ornament1]\n\n", 4, 3},
      {"ornament line without values", module + "[Ornament1]\nabc\n" + kSections, 2, 3},
      {"sample without lines",
       module + "[Ornament1]\nL0\n[Sample1]\n\n[Pattern0]\n" + kEmptyLine + "\n", 5, 6},
      {"sample at end of file", module + "[Ornament1]\nL0\n[Sample1]\n", 5, 4},
      {"short pattern line",
       module + "[Ornament1]\nL0\n[Sample1]\nT\n[Pattern0]\n" + kEmptyLine + "\n" +
           std::string(kEmptyLine).substr(0, 47) + "\n",
       6, 8},
      {"pattern without lines", module + "[Ornament1]\nL0\n[Sample1]\nT\n[Pattern0]\n[Pattern1]\n",
       6, 7},
      {"no pattern", module + "[Ornament1]\nL0\n[Sample1]\nT\n", -1, 5},
      {"no sample", module + "[Ornament1]\nL0\n[Pattern0]\n" + kEmptyLine + "\n", -2, 5},
      {"no ornament", module + "[Sample1]\nT\n[Pattern0]\n" + kEmptyLine + "\n", -3, 5},
      {"nothing but the module line", module, -3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded l = Load(c.text);
    EXPECT_EQ(l.result.code, c.code);
    EXPECT_EQ(l.result.line, c.line);
  }
}

TEST(TextModuleLoad, MessagesOfTheResultCodes) {
  const std::pair<int, const char*> texts[] = {
      {1, "Module not found"},       {2, "Syntax error"},         {3, "Parameter out of range"},
      {4, "Unexpected end of file"}, {5, "Bad sample structure"}, {6, "Bad pattern structure"},
      {-1, "Patterns not found"},    {-2, "Samples not found"},   {-3, "Ornaments not found"},
  };
  for (auto [code, text] : texts) EXPECT_EQ(TextModuleErrorText(code), text) << code;
  EXPECT_EQ(TextModuleErrorText(0), "");
  EXPECT_EQ(TextModuleErrorMessage({2, 7}), "Syntax error (line: 7)");
  EXPECT_EQ(TextModuleErrorMessage({1, 1}), "Module not found (line: 1)");
  // Negative codes say that a kind of section is missing, which no single line shows, so the
  // message leaves the line out.
  EXPECT_EQ(TextModuleErrorMessage({-1, 9}), "Patterns not found");
}

// ---- Header keys ----

TEST(TextModuleHeader, PlayOrder) {
  struct Case {
    std::string value;
    int code;
    std::vector<int> positions;
    int loop;
  };
  std::string full, tooMany;
  // 256 positions fill the list and the 257th puts it out of range. The remainder by 85 keeps the
  // numbers within 0 to 84, so the length alone decides the case.
  for (int i = 0; i < 256; ++i) full += (i ? "," : "") + std::to_string(i % 85);
  tooMany = full + ",0";
  std::vector<int> fullPositions;
  for (int i = 0; i < 256; ++i) fullPositions.push_back(i % 85);
  // The loop is the index of the marked position, not its pattern number: L1,2,L3 gives 2. An
  // empty value is a valid empty list, but an empty entry inside a list is a syntax error, code 2,
  // and a number outside 0 to 84 is code 3.
  const Case cases[] = {
      {"L0,1,2", 0, {0, 1, 2}, 0},
      {"0,1,l2", 0, {0, 1, 2}, 2},
      {"L1,2,L3", 0, {1, 2, 3}, 2},  // the last mark wins
      {"5,6", 0, {5, 6}, 0},
      {" 3 , L 84 ", 0, {3, 84}, 1},
      {"", 0, {}, 0},  // the list of a module without positions
      {full, 0, fullPositions, 0},
      {"1,,2", 2, {}, 0},
      {",1", 2, {}, 0},
      {"1,", 2, {}, 0},
      {"1,x", 2, {}, 0},
      {"L", 2, {}, 0},
      {"85", 3, {}, 0},
      {"-1", 3, {}, 0},
      {tooMany, 3, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.substr(0, 20));
    Loaded l = LoadHeader("Title=t\nPlayOrder=" + c.value);
    EXPECT_EQ(l.result.code, c.code);
    if (c.code != 0) {
      EXPECT_EQ(l.result.line, 3);
      continue;
    }
    const TPositionList& p = l.first->Positions;
    ASSERT_EQ(p.Length, static_cast<int>(c.positions.size()));
    EXPECT_EQ(p.Loop, c.loop);
    for (size_t i = 0; i < c.positions.size(); ++i) EXPECT_EQ(p.Value[i], c.positions[i]) << i;
  }

  // Two lines append to one list.
  Loaded l = LoadHeader("PlayOrder=1,2\nPlayOrder=L3");
  ASSERT_EQ(l.result.code, 0);
  EXPECT_EQ(l.first->Positions.Length, 3);
  EXPECT_EQ(l.first->Positions.Value[2], 3);
  // The mark counts from the start of the joined list, so L3, the first entry of the second line,
  // sets the loop to 2.
  EXPECT_EQ(l.first->Positions.Loop, 2);
}

TEST(TextModuleHeader, VersionAndHeaderFlag) {
  const std::pair<const char*, int> versions[] = {{"3.5", 0}, {"3.6", 1}, {"3.7", 2},
                                                  {"3.8", 1}, {"abc", 1}, {"  3.7", 2}};
  for (auto [value, level] : versions) {
    SCOPED_TRACE(value);
    auto m = NewModule(TestSettings());
    // No version in the table gives -1, so the comparison shows that the key was applied.
    // LoadHeader cannot serve here, because it makes its own module and leaves no chance to preset
    // one.
    m->FeaturesLevel = -1;
    std::unique_ptr<TModule> second, third;
    std::istringstream in("[Module]\nVersion=" + std::string(value) + "\n" + kSections);
    ASSERT_EQ(LoadTextModule(in, *m, second, third, TestSettings()).code, 0);
    EXPECT_EQ(m->FeaturesLevel, level);
  }
  EXPECT_EQ(LoadHeader("Version=").result.code, 2);

  EXPECT_FALSE(LoadHeader("NebrixTrackerII=0").first->NebrixModuleHeader);
  const Loaded yes = LoadHeader("NebrixTrackerII=0\nNebrixTrackerII=yes");
  EXPECT_TRUE(yes.first->NebrixModuleHeader);
  EXPECT_EQ(LoadHeader("NebrixTrackerII=").result.code, 2);
}

TEST(TextModuleHeader, NumberKeysAndTheirRanges) {
  struct Case {
    const char* header;
    int code;
  };
  const Case cases[] = {
      {"NoteTable=0", 0}, {"NoteTable=4", 0},  {"NoteTable=5", 0},  // 5: the custom table
      {"NoteTable=6", 3}, {"NoteTable=-1", 3}, {"NoteTable=x", 2},
      {"NoteTable=", 2},  {"Speed=1", 0},      {"Speed=255", 0},
      {"Speed=0", 3},     {"Speed=256", 3},    {"Speed=fast", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    Loaded l = LoadHeader(c.header);
    EXPECT_EQ(l.result.code, c.code);
    if (c.code != 0) {
      EXPECT_EQ(l.result.line, 2);
    }
  }
  // Key names are matched without regard to case, blanks around name and value are dropped, and an
  // unknown key such as Foo is passed over without an error.
  Loaded l = LoadHeader("  sPeEd  =  7\nnotetable=4\nFoo=bar");
  ASSERT_EQ(l.result.code, 0);
  EXPECT_EQ(l.first->Speed, 7);
  EXPECT_EQ(l.first->NoteTable, 4);
}

TEST(TextModuleHeader, FrequenciesStartFromTheSettingsAndConvertAsIntegers) {
  auto m = NewModule(TestSettings());
  // These odd values show that the loader replaces the module's own frequencies with those of the
  // settings when the header gives none.
  m->ChipFreq = 1;
  m->IntFreq = 2;
  std::unique_ptr<TModule> second, third;
  std::istringstream in("[Module]\n" + kSections);
  ASSERT_EQ(LoadTextModule(in, *m, second, third, TestSettings()).code, 0);
  EXPECT_EQ(m->ChipFreq, 1773400);
  EXPECT_EQ(m->IntFreq, 50000);

  Loaded l = LoadHeader("ChipFreq=12345678901\nIntFreq=48828");
  ASSERT_EQ(l.result.code, 0);
  EXPECT_EQ(l.first->ChipFreq, 1234567890);  // cut to ten characters
  EXPECT_EQ(l.first->IntFreq, 48828);

  // A frequency that is not a number throws, unlike Speed=fast, which returns code 2, so a caller
  // has to be ready for both.
  for (const char* header : {"ChipFreq=abc", "IntFreq=abc"}) {
    SCOPED_TRACE(header);
    try {
      LoadHeader(header);
      ADD_FAILURE() << "no conversion error";
    } catch (const ETextModuleError& e) {
      EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
    }
  }
}

TEST(TextModuleHeader, ColorsTitleAuthorShowInfo) {
  Loaded l = LoadHeader(
      "Colors=1, 2,3\nTitle=   Hello World   \nAuthor=0123456789012345678901234567890123456789\n"
      "ShowInfo=1");
  ASSERT_EQ(l.result.code, 0);
  EXPECT_EQ(l.first->Positions.Colors[0], 1);
  EXPECT_EQ(l.first->Positions.Colors[1], 2);
  EXPECT_EQ(l.first->Positions.Colors[2], 3);
  EXPECT_EQ(l.first->Positions.Colors[3], 0);
  EXPECT_EQ(l.first->Title, "Hello World");
  EXPECT_EQ(l.first->Author, "01234567890123456789012345678901");
  EXPECT_TRUE(l.first->ShowInfo);
  // ShowInfo does not take the word true as on, while NebrixTrackerII above accepts yes.
  EXPECT_FALSE(LoadHeader("ShowInfo=true").first->ShowInfo);

  std::string many = "Colors=";
  // Entry i holds i + 1, so the last place, 255, gets 256. Surplus colours are dropped quietly,
  // where surplus positions in PlayOrder are an error.
  for (int i = 0; i < 300; ++i) many += std::to_string(i + 1) + ",";
  many += "9";
  Loaded m = LoadHeader(many);
  ASSERT_EQ(m.result.code, 0);
  EXPECT_EQ(m.first->Positions.Colors[255], 256);

  EXPECT_THROW(LoadHeader("Colors=5,x"), ETextModuleError);
  EXPECT_THROW(LoadHeader("Colors=5,,6"), ETextModuleError);
}

// ---- Sections ----

TEST(TextModuleSections, NumbersAndTheirLimits) {
  struct Case {
    const char* header;
    int code;
  };
  // Ornaments and samples run from 1 to 31 and patterns from 0 to 84. Blanks around the number are
  // allowed. A missing number or closing bracket is a syntax error, code 2, whereas a number
  // outside the range is code 3.
  const Case cases[] = {
      {"[Ornament0]", 3},   {"[Ornament32]", 3}, {"[Ornament31 ]", 0}, {"[ornament 5]", 0},
      {"[OrnamentX]", 2},   {"[Ornament]", 2},   {"[Ornament5", 2},    {"[Sample0]", 3},
      {"[Sample32]", 3},    {"[SAMPLE 31]", 0},  {"[Pattern85]", 3},   {"[Pattern-1]", 3},
      {"[Pattern84  ]", 0}, {"[PatternA]", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const std::string header = c.header;
    // The section needs a valid body, or an error in the body would hide the result for the
    // header. The letter after the bracket picks it: an ornament, a sample, else a pattern line.
    std::string body = header[1] == 'O' || header[1] == 'o' ? "L0"
                       : header[1] == 'S'                   ? "T"
                                                            : kEmptyLine;
    Loaded l = Load("[Module]\n" + kSections + header + "\n" + body + "\n");
    EXPECT_EQ(l.result.code, c.code);
    if (c.code != 0) {
      EXPECT_EQ(l.result.line, 8);
    }
  }
}

TEST(TextModuleSections, BodiesLengthsLoopsAndReplacement) {
  std::string text = "[Module]\n[Ornament1]\n1,2\n[Ornament1]\n\n 7 ,L-7\n";
  text += "[Sample2]\n";
  for (int i = 0; i < 70; ++i)
    text += i == 40 ? "T.. +000_ +00_ 1_ L\n" : i == 66 ? "T.. L\n" : "... +000_ +00_ 2_\n";
  text += "junk that is skipped\n[Unknown]\n[Sample3]\n.N.\n";
  text += "[Pattern4]\n";
  for (int i = 0; i < 300; ++i)
    text += i == 290 ? "not a pattern line\n" : std::string(kEmptyLine) + "\n";
  text += "[Pattern5]\n....|05|C-4 1... ....|--- .... ....|--- .... ....\n";
  Loaded l = Load(text);
  ASSERT_EQ(l.result.code, 0);
  const TModule& m = *l.first;

  const TOrnament& o = *m.Ornaments[1];  // the later section replaces the earlier one
  EXPECT_EQ(o.Length, 2);
  EXPECT_EQ(o.Loop, 1);
  EXPECT_EQ(o.Items[0], 7);
  EXPECT_EQ(o.Items[1], -7);

  const TSample& s = *m.Samples[2];  // 64 lines read, the rest skipped unread
  EXPECT_EQ(s.Length, 64);
  EXPECT_EQ(s.Loop, 40);
  EXPECT_EQ(s.Items[40].Amplitude, 1);
  EXPECT_EQ(s.Items[63].Amplitude, 2);
  EXPECT_TRUE(s.Enabled);
  const TSample& s3 = *m.Samples[3];
  EXPECT_EQ(s3.Length, 1);
  EXPECT_EQ(s3.Loop, 0);
  EXPECT_TRUE(s3.Items[0].NoiseOn);
  EXPECT_EQ(s3.Items[1], TSampleTick{});

  EXPECT_EQ(m.Patterns[4]->Length, 256);
  const TPattern& p5 = *m.Patterns[5];
  EXPECT_EQ(p5.Length, 1);
  EXPECT_EQ(p5.Items[0].Noise, 5);
  EXPECT_EQ(p5.Items[0].Channel[0].Note, 36);
  EXPECT_EQ(p5.Items[1], EmptyLine());
  EXPECT_FALSE(m.Patterns[0]);
}

TEST(TextModuleSections, DecimalNoiseAndTheNoteTableOfEnvelopeNotes) {
  const std::string sections = std::string("[Ornament1]\nL0\n[Sample1]\nT.. +000_ 20_ F_\n") +
                               "[Pattern0]\nC-4|20|--- .... ....|--- .... ....|--- .... ....\n";
  Loaded dec = Load("[Module]\nNoise=dec\nNoteTable=0\n" + sections);
  ASSERT_EQ(dec.result.code, 0);
  EXPECT_EQ(dec.first->Samples[1]->Items[0].EnvNoiseShift, -12);  // decimal 20
  EXPECT_EQ(dec.first->Patterns[0]->Items[0].Noise, 20);
  EXPECT_EQ(dec.first->Patterns[0]->Items[0].Envelope, 24);  // C-4 of table 0

  // Hexadecimal noise: the same pattern line holds noise 0x20, out of range.
  Loaded hex = Load("[Module]\nNoise=HEX\n" + sections);
  // Read as hexadecimal, 20 is 32, more than the 31 allowed, so the pattern fails. The sample line
  // before it has the same 20 and passes, since a tick keeps the low five bits without a range
  // check.
  EXPECT_EQ(hex.result.code, 6);
  EXPECT_EQ(hex.result.line, 8);

  // Both modules hold the same C-4 but must get different periods, so neither may use the other's
  // table. The quotient is rounded, not cut, which is why 29.9 gives 30.
  Loaded table2 = Load("[Module]\n" + ReplaceAll(sections, "C-4|20|", "C-4|1F|") +
                       "[Module]\nNoteTable=1\n" + ReplaceAll(sections, "C-4|20|", "C-4|1F|"));
  ASSERT_EQ(table2.result.code, 0);
  EXPECT_EQ(table2.first->Patterns[0]->Items[0].Envelope, 26);     // the module's table 2
  EXPECT_EQ(table2.second->Patterns[0]->Items[0].Envelope, 30);    // table 1: 479 / 16 = 29.9
  EXPECT_EQ(table2.first->Samples[1]->Items[0].EnvNoiseShift, 0);  // noise is hex again
}

// ---- Information block ----

TEST(TextModuleInfo, BlockIsTrimmedAndNotReadAsSections) {
  // Inside the block, bracketed lines are plain text until the closing tag. Trimming works on the
  // text as a whole, so the last line keeps its indent.
  Loaded l = Load("[Module]\n" + kSections +
                  "[INFO]  \n  First line\n[Pattern1]\n[Module]\n  last line \n[/info]\n");
  ASSERT_EQ(l.result.code, 0);
  EXPECT_EQ(l.first->Info, "First line\n[Pattern1]\n[Module]\n  last line");
  EXPECT_FALSE(l.first->Patterns[1]);
  EXPECT_FALSE(l.second);

  Loaded open = Load("[Module]\n" + kSections + "[Info]\ntext without an end\n");
  ASSERT_EQ(open.result.code, 0);
  EXPECT_EQ(open.first->Info, "");
}

// ---- Turbo Sound sets ----

TEST(TextModuleTurboSound, ThreeModulesAreReadAndAFourthIgnored) {
  auto first = NewModule(TestSettings());
  std::unique_ptr<TModule> second, third;
  TTextLoadResult r = LoadTextModule(std::string(NEBRIX_TEST_DATA) + "/text/turbo_sound_4.nx2",
                                     *first, second, third, TestSettings());
  ASSERT_EQ(r.code, 0) << TextModuleErrorMessage(r);
  ASSERT_TRUE(second);
  ASSERT_TRUE(third);

  EXPECT_EQ(first->Title, "Chip one");
  EXPECT_EQ(first->Speed, 4);
  EXPECT_EQ(first->Patterns[0]->Items[0].Channel[0], (TChannelLine{36, 1, 0, 15, 0, 0, 0, 0}));

  EXPECT_EQ(second->Title, "Chip two");
  EXPECT_EQ(second->Speed, 5);
  EXPECT_FALSE(second->Ornaments[1]);
  EXPECT_EQ(second->Ornaments[2]->Length, 2);
  EXPECT_EQ(second->Ornaments[2]->Loop, 1);
  EXPECT_EQ(second->Ornaments[2]->Items[1], 2);
  EXPECT_TRUE(second->Samples[2]->Items[0].NoiseOn);
  EXPECT_EQ(second->Samples[2]->Items[0].EnvNoiseShift, 3);
  EXPECT_EQ(second->Patterns[1]->Items[0].Noise, 3);
  EXPECT_EQ(second->Patterns[1]->Items[0].Channel[0].Note, 38);
  EXPECT_EQ(second->ChipFreq, 1773400);
  EXPECT_FALSE(second->ShowInfo);

  EXPECT_EQ(third->Title, "Chip three");
  EXPECT_EQ(third->Speed, 6);
  EXPECT_EQ(third->Ornaments[3]->Items[0], -1);
  EXPECT_TRUE(third->Samples[3]->Items[0].EnvelopeOn);
  EXPECT_EQ(third->Patterns[2]->Items[0].Channel[2], (TChannelLine{40, 3, 0, 0, 14, 0, 0, 0}));
  EXPECT_EQ(third->Positions.Length, 2);
  EXPECT_EQ(third->Positions.Loop, 1);

  // The one information block belongs to every module of the set.
  for (const TModule* m : {first.get(), second.get(), third.get()})
    EXPECT_EQ(m->Info, "Shared text");
}

TEST(TextModuleTurboSound, AFailingLaterModuleFailsTheLoadAndIsNotReturned) {
  Loaded two = Load("[Module]\n" + kSections + "[Module]\n" + kSections);
  ASSERT_EQ(two.result.code, 0);
  EXPECT_TRUE(two.second);
  EXPECT_FALSE(two.third);

  Loaded bad = Load("[Module]\n" + kSections + "[Module]\n" + kSections + "[Module]\nSpeed=0\n");
  EXPECT_EQ(bad.result.code, 3);
  EXPECT_EQ(bad.result.line, 16);
  EXPECT_FALSE(bad.second);
  EXPECT_FALSE(bad.third);

  Loaded empty = Load("[Module]\n" + kSections + "[Module]\n");
  EXPECT_EQ(empty.result.code, -3);
  EXPECT_FALSE(empty.second);
}

// ---- Writing ----

std::unique_ptr<TModule> SmallModule() {
  auto m = NewModule();
  m->Title = "Tune";
  m->Author = "Me";
  m->Positions.Length = 1;
  ValidateOrnament(*m, 2);
  m->Ornaments[2]->Length = 3;
  m->Ornaments[2]->Items[1] = 3;
  m->Ornaments[2]->Items[2] = 7;
  ValidateSample(*m, 1);
  m->Samples[1]->Length = 2;
  m->Samples[1]->Loop = 1;
  m->Samples[1]->Items[0].ToneOn = true;
  m->Samples[1]->Items[0].Amplitude = 15;
  m->Samples[1]->Items[1].Amplitude = 8;
  ValidatePattern(*m, 0);
  m->Patterns[0]->Length = 2;
  m->Patterns[0]->Items[0].Channel[0] = TChannelLine{36, 1, 0, 15, 0, 0, 0, 0};
  m->Info = "Some info";
  return m;
}

TEST(TextModuleSave, WritesEverythingInItsOrderWithCrLf) {
  auto m = SmallModule();
  std::string header =
      "[Module]\r\nNebrixTrackerII=1\r\nVersion=3.6\r\nTitle=Tune\r\nAuthor=Me\r\n"
      "ShowInfo=0\r\nNoteTable=2\r\nChipFreq=1750000\r\nIntFreq=48828\r\nSpeed=3\r\nNoise=HEX\r\n"
      "PlayOrder=L0\r\n\r\n\r\n";
  std::string body;
  // All 31 ornaments and samples are written, absent ones as L0 or a silent looped tick, while a
  // pattern appears only if it exists. Numbering starts at 1, so slot 0 of these two is not saved.
  for (int n = 1; n <= 31; ++n)
    body += "[Ornament" + std::to_string(n) + "]\r\n" + (n == 2 ? "L0,3,7" : "L0") + "\r\n\r\n";
  for (int n = 1; n <= 31; ++n)
    body += "[Sample" + std::to_string(n) + "]\r\n" +
            (n == 1 ? "T.. +000_ +00_ F_\r\n... +000_ +00_ 8_ L\r\n" : "... +000_ +00_ 0_ L\r\n") +
            "\r\n";
  body += "[Pattern0]\r\n....|..|C-4 1..F ....|--- .... ....|--- .... ....\r\n" +
          std::string(kEmptyLine) + "\r\n\r\n";
  EXPECT_EQ(Save(*m), header + body + "[Info]\r\nSome info\r\n[/Info]\r\n\r\n\r\n");

  // Appended modules of a set carry neither ShowInfo nor the information block.
  EXPECT_EQ(Save(*m, true), ReplaceAll(header, "ShowInfo=0\r\n", "") + body);

  // A blank information text writes no block.
  m->Info = " \r\n ";
  EXPECT_EQ(Save(*m), header + body);
}

TEST(TextModuleSave, ColorsLineHoldsTheColoursOfThePositions) {
  auto m = SmallModule();
  m->Positions.Colors[0] = 5;
  EXPECT_NE(Save(*m).find("\r\nPlayOrder=L0\r\nColors=5\r\n\r\n\r\n[Ornament1]"),
            std::string::npos);

  // A mark beyond the list is not written: its line would read back to nothing.
  m->Positions.Colors[0] = 0;
  m->Positions.Colors[10] = 3;
  EXPECT_EQ(Save(*m).find("Colors="), std::string::npos);

  m->Positions.Length = 3;
  m->Positions.Loop = 2;
  m->Positions.Value = {4, 0, 84};
  // Zeros inside the list are written so that a colour stays at its position, while the 3 still
  // set at index 10 lies past the three positions and is left out.
  m->Positions.Colors[1] = 12;
  EXPECT_NE(Save(*m).find("\r\nPlayOrder=4,0,L84\r\nColors=0,12,0\r\n"), std::string::npos);
}

TEST(TextModuleSave, AbsentOrnamentsAndSamplesReadBackAsEmptyOnes) {
  auto m = SmallModule();
  Loaded l = Load(Save(*m));
  ASSERT_EQ(l.result.code, 0);
  // SmallModule has ornament 2 and sample 1, so the numbers here and below are ones it lacks.
  // After the trip they are real objects of length 1, not null pointers.
  for (int n : {1, 5, 31}) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(l.first->Ornaments[n]);
    EXPECT_EQ(l.first->Ornaments[n]->Length, 1);
    EXPECT_EQ(l.first->Ornaments[n]->Loop, 0);
    EXPECT_EQ(l.first->Ornaments[n]->Items[0], 0);
  }
  for (int n : {2, 6, 31}) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(l.first->Samples[n]);
    EXPECT_EQ(l.first->Samples[n]->Length, 1);
    EXPECT_EQ(l.first->Samples[n]->Loop, 0);
    EXPECT_EQ(l.first->Samples[n]->Items[0], TSampleTick{});
  }
}

TEST(TextModuleSave, TitleAndAuthorLoseTheirOuterSpaces) {
  auto m = SmallModule();
  m->Title = "  padded title ";
  m->Author = " someone  ";
  Loaded l = Load(Save(*m));
  ASSERT_EQ(l.result.code, 0);
  EXPECT_EQ(l.first->Title, "padded title");
  EXPECT_EQ(l.first->Author, "someone");
}

TEST(TextModuleSave, LineBreaksInTitleAndAuthorAreWrittenAsSpaces) {
  // Titles taken from binary modules may hold any byte; a line break must not split the line.
  auto m = SmallModule();
  // CR and LF are replaced one by one, so CR LF between a and b becomes two spaces, and the space
  // left by the final CR is trimmed from the title.
  m->Title = "two\nlines\r";
  m->Author = "a\r\nb";
  Loaded l = Load(Save(*m));
  ASSERT_EQ(l.result.code, 0);
  EXPECT_EQ(l.first->Title, "two lines");
  EXPECT_EQ(l.first->Author, "a  b");
}

// Every field kind, ornaments and samples 16..31, loop marks, colours and the information text.
std::unique_ptr<TModule> RichModule() {
  TSettings settings;
  // Level 2 and a cleared header flag differ from what SmallModule saves, so the round trip fails
  // if either key is not written or not read.
  settings.FeaturesLevel = 2;
  settings.NebrixModuleHeader = false;
  auto m = NewModule(settings);
  // Title and author contain a section tag and a second equals sign. The loader must split at the
  // first = and not take a tag in the middle of a line for a section.
  m->Title = "Rich [Module] title";
  m->Author = "Author=with equals";
  m->Info = "{\\rtf1 first line}\r\n[Pattern3]\r\nlast line";
  m->ShowInfo = true;
  m->NoteTable = 4;
  m->ChipFreq = 1773400;
  m->IntFreq = 50000;
  m->Speed = 255;
  m->Positions.Length = 256;
  m->Positions.Loop = 255;
  for (int i = 0; i < 256; ++i) {
    m->Positions.Value[i] = (i * 7) % 85;
    m->Positions.Colors[i] = i % 5 == 0 ? i / 5 : 0;
  }
  for (int n : {1, 16, 20, 31}) {
    ValidateOrnament(*m, n);
    TOrnament& o = *m->Ornaments[n];
    o.Length = n == 20 ? 255 : n / 4 + 1;
    // The loop stays below the length: ornament 20 has 254 * 2 / 2 = 254, its last value, and
    // ornament 16 has 4 * 1 / 2 = 2. The values are cut to eight bits and take both signs.
    o.Loop = (o.Length - 1) * (n % 3) / 2;
    for (int i = 0; i < o.Length; ++i) o.Items[i] = static_cast<int8_t>(i * 37 - 128 + n);
  }
  for (int n : {2, 17, 31}) {
    ValidateSample(*m, n);
    TSample& s = *m->Samples[n];
    s.Length = n == 17 ? 64 : n / 2;
    s.Loop = n == 17 ? 63 : n == 2 ? 0 : 3;
    for (int i = 0; i < s.Length; ++i) {
      TSampleTick& t = s.Items[i];
      // The result lies between -4095 and 4095, which is 0xFFF either way and the most that three
      // hex digits can show.
      t.ToneShift = static_cast<int16_t>((i * 389 + n) % 8191 - 4095);
      t.ToneAccumulate = i % 2;
      t.Amplitude = static_cast<uint8_t>((i + n) % 16);
      t.AmplitudeSlide = i % 3 != 0;
      // The up flag is set just where a slide is set, as the text has _, + and - but no sign for a
      // direction without a slide.
      t.AmplitudeSlideUp = i % 3 == 1;
      t.EnvelopeOn = i % 4 < 2;
      t.EnvNoiseAccumulate = i % 5 < 2;
      // Five signed bits hold -16 to 15, so the whole range survives the reader's sign extension.
      t.EnvNoiseShift = static_cast<int8_t>((i * 3 + n) % 32 - 16);
      t.ToneOn = i % 6 < 3;
      t.NoiseOn = i % 7 < 3;
    }
  }
  for (int n : {0, 5, 84}) {
    ValidatePattern(*m, n);
    TPattern& p = *m->Patterns[n];
    p.Length = n == 0 ? 256 : n == 5 ? 64 : 1;
    for (int i = 0; i < p.Length; ++i) {
      TPatternLine& line = p.Items[i];
      // In pattern 0 the last line gets 255 * 257 = 65535, the highest period, and the shorter
      // patterns stay below that.
      line.Envelope = static_cast<uint16_t>(i * 257 + n);
      line.Noise = static_cast<uint8_t>((i + n) % 32);
      for (int ch = 0; ch < 3; ++ch) {
        // One running number feeds the channel fields, cut to the limit of each. The remainder by
        // 98 less 2 gives notes from -2 to 95, so the two special values below note 0 come up as
        // well.
        const int k = i * 3 + ch + n;
        line.Channel[ch] =
            TChannelLine{static_cast<int8_t>(k % 98 - 2),     static_cast<uint8_t>(k % 32),
                         static_cast<uint8_t>((k * 5) % 32),  static_cast<uint8_t>((k * 7) % 16),
                         static_cast<uint8_t>((k * 11) % 16), static_cast<uint8_t>((k * 13) % 16),
                         static_cast<uint8_t>((k * 3) % 16),  static_cast<uint8_t>((k * 29) % 256)};
      }
    }
  }
  return m;
}

// Compares a source module with a loaded one, and the order of the arguments matters. Saving
// writes all 31 ornaments and samples, so b must have them all, and one that a lacks must be empty
// in b. Patterns are written when present, so there both modules have the slot or both lack it.
void ExpectSameModule(const TModule& a, const TModule& b) {
  EXPECT_EQ(a.Title, b.Title);
  EXPECT_EQ(a.Author, b.Author);
  EXPECT_EQ(a.Info, b.Info);
  EXPECT_EQ(a.ShowInfo, b.ShowInfo);
  EXPECT_EQ(a.NoteTable, b.NoteTable);
  EXPECT_EQ(a.ChipFreq, b.ChipFreq);
  EXPECT_EQ(a.IntFreq, b.IntFreq);
  EXPECT_EQ(a.Speed, b.Speed);
  EXPECT_EQ(a.FeaturesLevel, b.FeaturesLevel);
  EXPECT_EQ(a.NebrixModuleHeader, b.NebrixModuleHeader);
  EXPECT_EQ(a.Positions.Length, b.Positions.Length);
  EXPECT_EQ(a.Positions.Loop, b.Positions.Loop);
  EXPECT_EQ(a.Positions.Value, b.Positions.Value);
  EXPECT_EQ(a.Positions.Colors, b.Positions.Colors);
  for (int n = 1; n <= kMaxOrnaments; ++n) {
    SCOPED_TRACE("ornament " + std::to_string(n));
    ASSERT_TRUE(b.Ornaments[n]);
    if (!a.Ornaments[n]) {
      EXPECT_TRUE(IsOrnamentEmpty(b, n));
      continue;
    }
    EXPECT_EQ(a.Ornaments[n]->Length, b.Ornaments[n]->Length);
    EXPECT_EQ(a.Ornaments[n]->Loop, b.Ornaments[n]->Loop);
    EXPECT_EQ(a.Ornaments[n]->Items, b.Ornaments[n]->Items);
  }
  for (int n = 1; n <= kMaxSamples; ++n) {
    SCOPED_TRACE("sample " + std::to_string(n));
    ASSERT_TRUE(b.Samples[n]);
    if (!a.Samples[n]) {
      EXPECT_TRUE(IsSampleEmpty(b, n));
      continue;
    }
    EXPECT_EQ(a.Samples[n]->Length, b.Samples[n]->Length);
    EXPECT_EQ(a.Samples[n]->Loop, b.Samples[n]->Loop);
    EXPECT_EQ(a.Samples[n]->Items, b.Samples[n]->Items);
  }
  for (int n = 0; n < kMaxPatterns; ++n) {
    SCOPED_TRACE("pattern " + std::to_string(n));
    ASSERT_EQ(!a.Patterns[n], !b.Patterns[n]);
    if (!a.Patterns[n]) continue;
    EXPECT_EQ(a.Patterns[n]->Length, b.Patterns[n]->Length);
    EXPECT_EQ(a.Patterns[n]->Items, b.Patterns[n]->Items);
  }
}

TEST(TextModuleRoundTrip, RichModuleKeepsEveryFieldAndSavesByteIdentically) {
  auto m = RichModule();
  const std::string saved = Save(*m);
  Loaded l = Load(saved);
  ASSERT_EQ(l.result.code, 0) << TextModuleErrorMessage(l.result);
  ExpectSameModule(*m, *l.first);
  // The loaded module has objects where the source had null pointers, yet the bytes agree, since
  // an empty ornament or sample is written like an absent one.
  EXPECT_EQ(Save(*l.first), saved);
}

TEST(TextModuleRoundTrip, LfAndCrLfFilesLoadTheSame) {
  const std::string crlf = Save(*RichModule());
  const std::string lf = ReplaceAll(crlf, "\r\n", "\n");
  ASSERT_EQ(lf.find('\r'), std::string::npos);
  Loaded a = Load(crlf), b = Load(lf);
  ASSERT_EQ(a.result.code, 0);
  ASSERT_EQ(b.result.code, 0);
  EXPECT_EQ(a.result.line, b.result.line);
  // The information text keeps the line ends of its file; everything else is the same.
  EXPECT_EQ(ReplaceAll(a.first->Info, "\r\n", "\n"), b.first->Info);
  b.first->Info = a.first->Info;
  ExpectSameModule(*a.first, *b.first);
}

TEST(TextModuleRoundTrip, TurboSoundSetThroughAFile) {
  auto first = RichModule();
  auto second = SmallModule();
  auto third = SmallModule();
  third->Speed = 9;
  const std::filesystem::path path = TempFile("set.nx2");
  // The first save creates the file and the two with append set add to it, so the order of the
  // three calls is the order of the set.
  SaveTextModule(path.string(), *first, false);
  SaveTextModule(path.string(), *second, true);
  SaveTextModule(path.string(), *third, true);

  auto a = NewModule(TestSettings());
  std::unique_ptr<TModule> b, c;
  TTextLoadResult r = LoadTextModule(path.string(), *a, b, c, TestSettings());
  ASSERT_EQ(r.code, 0) << TextModuleErrorMessage(r);
  ASSERT_TRUE(b);
  ASSERT_TRUE(c);
  ExpectSameModule(*first, *a);
  EXPECT_EQ(b->Speed, 3);
  EXPECT_EQ(c->Speed, 9);
  EXPECT_EQ(c->Info, first->Info);  // one block for the whole set

  std::ostringstream again;
  SaveTextModule(again, *a, false);
  SaveTextModule(again, *b, true);
  SaveTextModule(again, *c, true);
  // Binary mode keeps CR LF as stored, which text mode could change on some platforms and so spoil
  // the byte comparison.
  std::ifstream in(path, std::ios::binary);
  const std::string onDisk{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(again.str(), onDisk);
  std::filesystem::remove(path);
}

TEST(TextModuleFiles, FailuresToOpenCreateOrAppendThrow) {
  auto m = SmallModule();
  const std::string missingDir = (TempFile("no_such_dir") / "x.nx2").string();
  try {
    SaveTextModule(missingDir, *m, false);
    ADD_FAILURE() << "no error";
  } catch (const ETextModuleIOError& e) {
    EXPECT_NE(std::string(e.what()).find(missingDir), std::string::npos) << e.what();
  }
  const std::string missingFile = TempFile("never_written.nx2").string();
  // Append needs an existing file. It must throw and not create one, which would begin with a
  // module that lacks ShowInfo and the information block.
  EXPECT_THROW(SaveTextModule(missingFile, *m, true), ETextModuleIOError);
  EXPECT_FALSE(std::filesystem::exists(missingFile));

  std::unique_ptr<TModule> b, c;
  EXPECT_THROW(LoadTextModule(missingFile, *m, b, c, TestSettings()), ETextModuleIOError);
}

}  // namespace
}  // namespace nebrix
