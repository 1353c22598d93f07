/*
 * Checks how the options travel between memory and config.ini, and what happens to values that are
 * absent, malformed or out of range. Most tests write a file as text, load it into a TOptions and
 * compare the fields, or save options and look at the resulting text; the strongest ones do both
 * in turn. The fixture supplies a temporary folder tree and one load context, which a test may
 * change before it loads and which then stays changed for the rest of that test. Tests without the
 * fixture cover helpers for recent files, fonts, priority and folders.
 */
#include "shell/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace nebrix {
namespace {

namespace fs = std::filesystem;

// The start of a file this version wrote.
constexpr const char* kCurrentHeader = "[NX]\nConfigInited=1\nVersion=2.6.1\n";

// A theme entry as the colour theme code stores it: name, the byte 0xB4, 36 colours.
std::string ThemeEntry(const std::string& name, const std::string& colour) {
  // With six-digit colours the part after the separator has 36 * 6 digits and 35 commas, 251
  // bytes. The separator is a raw byte, so an entry is not valid UTF-8 and has to be handled as
  // bytes.
  std::string entry = name + "\xB4";
  for (int i = 0; i < 36; ++i) entry += (i ? "," : "") + colour;
  return entry;
}

// Gives a test its own folder tree and a context that points into it, so no real user settings are
// read or written. GoogleTest builds a new fixture object for each test, so changes to the context
// do not reach the next one.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "nebrix-config-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer.
    // The final name can be read from pattern only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // This folder and the documents folder are only named here. Only the home folder is created
    // below, so a test starts without a configuration folder, and those that need other folders
    // make them.
    context_.Folders.AppDataDir = root_ + "/config/Nebrix Tracker 2.6.1";
    context_.Folders.DocumentsDir = root_ + "/docs/Nebrix Tracker 2.6.1";
    context_.Folders.HomeDir = root_ + "/home";
    fs::create_directories(context_.Folders.HomeDir);
    // The screen is 1920 x 1080 and its work area 1920 x 1040. The heights differ so that a test
    // can tell which of the two a rule uses.
    context_.Screen = {1920, 1080, 1920, 1040};
    // Records the requested priority instead of changing that of the test process, so a test can
    // check both the value and how often it was applied.
    context_.ApplyPriority = [this](int32_t priority) { priorities_.push_back(priority); };
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string ConfigPath() const { return context_.Folders.AppDataDir + "/config.ini"; }

  void WriteConfig(const std::string& text) const {
    fs::create_directories(context_.Folders.AppDataDir);
    // Replaces any earlier file. The stream is a temporary, so it is flushed and closed at the end
    // of this statement, before a load can read the file. Binary mode keeps the given line ends.
    std::ofstream(ConfigPath(), std::ios::binary) << text;
  }

  std::string ReadConfig() const {
    std::ifstream in(ConfigPath(), std::ios::binary);
    std::stringstream text;
    // If there is no file, nothing is copied and the result is an empty string, so a comparison
    // fails without a separate error.
    text << in.rdbuf();
    return text.str();
  }

  // The lines of one section of the written file.
  std::vector<std::string> SectionLines(const std::string& section) const {
    std::istringstream in(ReadConfig());
    std::vector<std::string> lines;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
      // A header line switches the state on for the wanted section and off for others. The whole
      // line is compared, so the name must match exactly. Blank lines are dropped, and lines
      // before the first header belong to no section.
      if (!line.empty() && line.front() == '[')
        inside = line == "[" + section + "]";
      else if (inside && !line.empty())
        lines.push_back(line);
    }
    return lines;
  }

  TOptions Load(TLoadResult* result = nullptr) const {
    // Loading starts from fresh defaults. A test that must show a field being left alone sets it
    // first and calls LoadOptions itself.
    TOptions options;
    const TLoadResult loaded = LoadOptions(options, context_);
    if (result) *result = loaded;
    return options;
  }

  // Recent files are dropped on load when they do not exist, so tests of that list need real
  // files. The content does not matter.
  std::string MakeFile(const std::string& name) const {
    const std::string path = root_ + "/" + name;
    std::ofstream(path) << "x";
    return path;
  }

  std::string root_;
  TLoadContext context_;
  // The priorities passed to ApplyPriority, in order of the calls.
  std::vector<int32_t> priorities_;
};

TEST_F(ConfigTest, MissingFileGivesFirstRunDefaults) {
  // Only the samples folder is made, so one load shows both outcomes: an existing default folder
  // is kept and an absent one is replaced.
  fs::create_directories(context_.Folders.DocumentsDir + "/Instruments/Samples");
  TLoadResult result;
  const TOptions options = Load(&result);

  // The load itself creates the configuration folder, even though there is no file to read.
  EXPECT_TRUE(fs::is_directory(context_.Folders.AppDataDir));
  EXPECT_TRUE(result.FirstRun);
  EXPECT_EQ(options.StartupAction, 1);
  EXPECT_TRUE(options.AutoBackups);
  EXPECT_EQ(options.AutoBackupsMins, 1);
  const TSettings& s = options.Settings;
  EXPECT_EQ(s.ChipType, 2);
  EXPECT_EQ(s.RenderEngine, 2);
  EXPECT_EQ(s.SampleRate, 44100);
  EXPECT_EQ(s.NumberOfChannels, 2);
  EXPECT_EQ(s.SampleBit, 16);
  EXPECT_EQ(s.NumberOfBuffers, 3);
  EXPECT_EQ(s.BufLen_ms, 100);
  EXPECT_EQ(s.ChanAllocIndex, 1);
  EXPECT_EQ(s.LoopMode, 1);
  EXPECT_EQ(s.GlobalVolume, 56);
  // Compares the whole list, so the priority must have been applied exactly once.
  EXPECT_EQ(priorities_, std::vector<int32_t>{32});

  // The samples folder exists and is kept; the ornaments folder does not: the home folder.
  EXPECT_EQ(options.SamplesDir, context_.Folders.DocumentsDir + "/Instruments/Samples");
  EXPECT_EQ(options.OrnamentsDir, context_.Folders.HomeDir);
  // A quick folder has no fallback to the home folder; it stays empty.
  EXPECT_EQ(options.SamplesQuickDir, "");

  // Work area 1920 x 1040: font size 16, width 16 * 52 - 208, height 1040 - 60, centred less 200
  // to the left.
  EXPECT_EQ(options.TrackFontName, "Consolas");
  EXPECT_EQ(options.TrackFontSize, 16);
  EXPECT_EQ(options.WindowWidth, 624);
  EXPECT_EQ(options.WindowHeight, 980);
  EXPECT_EQ(options.WindowX, 960 - 312 - 200);
  EXPECT_EQ(options.WindowY, 520 - 490);
  EXPECT_FALSE(options.WindowMaximized);
  EXPECT_TRUE(options.Themes.empty());
  EXPECT_EQ(options.ColorThemeName, "Default");
  EXPECT_EQ(options.ToolBar, (std::array<bool, 3>{true, true, true}));
}

TEST_F(ConfigTest, MissingKeysTakeTheirDefaults) {
  // Of a key given twice the first counts.
  WriteConfig(std::string(kCurrentHeader) +
              "StartupAction=0\nDCCutOff=7\nPriority=128\nStartupAction=2\n");
  // On a first run a height of 1700 would give font size 20. The file has ConfigInited=1, so the
  // fixed default applies, and the width follows as 16 * 52 - 208 = 624.
  context_.Screen.WorkAreaHeight = 1700;  // not a first run: the font size stays 16
  TLoadResult result;
  const TOptions options = Load(&result);

  EXPECT_FALSE(result.FirstRun);
  EXPECT_EQ(options.StartupAction, 0);
  EXPECT_EQ(options.Settings.DCCutOff, 7);
  EXPECT_EQ(priorities_, std::vector<int32_t>{128});
  EXPECT_EQ(options.AutoBackupsMins, 1);
  EXPECT_EQ(options.Settings.DCType, 1);
  EXPECT_EQ(options.Settings.DefaultChipFreq, 1750000);
  EXPECT_EQ(options.Settings.FilterQ, 64);
  EXPECT_TRUE(options.Settings.MoveBetweenPatrns);
  EXPECT_EQ(options.TrackFontSize, 16);
  EXPECT_EQ(options.WindowWidth, 624);
  // The stored version is the current one, so the load leaves the file in place.
  EXPECT_TRUE(fs::exists(ConfigPath()));
}

TEST_F(ConfigTest, FirstRunFontSizeAndTopFollowTheWorkAreaHeight) {
  struct Case {
    int height, fontSize;
    std::optional<int> top;
  };
  // The heights come in pairs on both sides of a limit, such as 600 and 601, because each limit
  // belongs to the lower step. An empty top means that no fixed top is given and the window is
  // centred in the work area.
  const Case cases[] = {{480, 16, 0},   {600, 16, 0},   {601, 16, 5},   {768, 16, 5},
                        {769, 16, 10},  {840, 16, 10},  {841, 16, 15},  {900, 16, 15},
                        {901, 16, 20},  {1024, 16, 20}, {1025, 16, {}}, {1200, 16, {}},
                        {1201, 17, {}}, {1400, 17, {}}, {1401, 18, {}}, {1600, 18, {}},
                        {1601, 20, {}}, {2160, 20, {}}};
  // Calls the rule directly, so the limits are tested without files or a window position that
  // other rules could change.
  for (const Case& c : cases) {
    const TFirstRunGeometry geometry = FirstRunGeometry(c.height);
    EXPECT_EQ(geometry.FontSize, c.fontSize) << c.height;
    EXPECT_EQ(geometry.WindowTop, c.top) << c.height;
  }

  // The size is the font size and the width default of a first run.
  context_.Screen.WorkAreaHeight = 1601;
  const TOptions options = Load();
  EXPECT_EQ(options.TrackFontSize, 20);
  EXPECT_EQ(options.WindowWidth, 20 * 52 - 208);
}

// Three outcomes are kept apart: 1 is true, any other integer here is false even where the default
// is true, and text that is no integer takes the default. AutoBackups=2 therefore gives false,
// while SampleBrowserVisible=yes stays true.
TEST_F(ConfigTest, BooleansAreIntegersOfWhichOnlyOneIsTrue) {
  // Written with CR LF line ends, as a file carried over from elsewhere may be.
  WriteConfig(
      "[NX]\r\nConfigInited=2\r\nVersion=2.6.1\r\nAutoBackups=2\r\nFiltering=2\r\n"
      "TrackFontBold=1\r\nToolBar1=0\r\nEnvelopeAsNote=true\r\nSampleBrowserVisible=yes\r\n"
      "DecBaseLines=1\r\n");
  TLoadResult result;
  const TOptions options = Load(&result);

  EXPECT_TRUE(result.FirstRun);  // ConfigInited 2 is not true
  // A first run by its flag does not remove the file; the version in it is the current one, and
  // that decides about deletion.
  EXPECT_TRUE(fs::exists(ConfigPath()));
  EXPECT_FALSE(options.AutoBackups);
  EXPECT_FALSE(options.Settings.Filtering);
  EXPECT_TRUE(options.TrackFontBold);
  EXPECT_EQ(options.ToolBar, (std::array<bool, 3>{true, false, true}));
  EXPECT_FALSE(options.EnvelopeAsNote);       // not an integer: the default
  EXPECT_TRUE(options.SampleBrowserVisible);  // likewise
  EXPECT_TRUE(options.DecBaseLines);
  EXPECT_EQ(options.PatternLinePrefixWidth(), 4);
}

TEST_F(ConfigTest, ValuesOutsideTheirRulesAreCorrected) {
  struct Case {
    const char* line;
    int32_t fontSize, chipType;
  };
  // A number that can be read is corrected, so font size 8 or -40 becomes the minimum of 12 and
  // chip type 7 or 0 becomes 2. Text that cannot be read counts as absent: font size x gives the
  // default 16, not the minimum. An odd size such as 13 is kept.
  const Case cases[] = {
      {"TrackFontSize=8\nChipType=7\n", 12, 2},  {"TrackFontSize=12\nChipType=1\n", 12, 1},
      {"TrackFontSize=13\nChipType=0\n", 13, 2}, {"TrackFontSize=-40\nChipType=AY\n", 12, 2},
      {"TrackFontSize=x\nChipType=2\n", 16, 2},
  };
  for (const Case& c : cases) {
    WriteConfig(std::string(kCurrentHeader) + c.line);
    const TOptions options = Load();
    EXPECT_EQ(options.TrackFontSize, c.fontSize) << c.line;
    EXPECT_EQ(options.Settings.ChipType, c.chipType) << c.line;
  }
}

TEST_F(ConfigTest, FileAssocIsTakenOnlyWithFourteenFlagsAndNotOnTheFirstRun) {
  struct Case {
    bool configInited;
    const char* stored;
    const char* expected;
  };
  const Case cases[] = {
      {true, "10101010101010", "10101010101010"},
      {true, "1010101010101", "before"},
      {true, "101010101010101", "before"},
      {false, "10101010101010", "before"},
  };
  for (const Case& c : cases) {
    WriteConfig(std::string("[NX]\nVersion=2.6.1\nConfigInited=") + (c.configInited ? "1" : "0") +
                "\nFileAssoc=" + c.stored + "\n");
    TOptions options;
    // A marker that is neither a valid flag string nor taken from the file. Finding it afterwards
    // shows that the load left the field untouched, rather than setting it to a default.
    options.FileAssoc = "before";
    LoadOptions(options, context_);
    EXPECT_EQ(options.FileAssoc, c.expected) << c.stored << " " << c.configInited;
  }
}

// The two kinds of folder differ when their folder is gone: the plain ones go to the home folder,
// the quick ones become empty. Each kind is tested once with an existing folder and once without.
TEST_F(ConfigTest, FolderSettingsFallBackWhenTheFolderIsGone) {
  const std::string samples = root_ + "/my samples", quick = root_ + "/quick";
  fs::create_directories(samples);
  fs::create_directories(quick);
  WriteConfig(std::string(kCurrentHeader) + "SamplesDir=" + samples + "\nOrnamentsDir=" + root_ +
              "/gone\nSamplesQuickDir=" + quick + "\nOrnamentsQuickDir=" + root_ + "/gone\n");
  const TOptions options = Load();
  EXPECT_EQ(options.SamplesDir, samples);
  EXPECT_EQ(options.OrnamentsDir, context_.Folders.HomeDir);
  EXPECT_EQ(options.SamplesQuickDir, quick);
  EXPECT_EQ(options.OrnamentsQuickDir, "");
}

TEST_F(ConfigTest, AnotherVersionIsDeletedAndReplacedByDefaults) {
  // The first text has another version and the second has none at all. Both must count as foreign,
  // so none of their values may show up in the loaded options, themes included.
  const std::string files[] = {
      "[NX]\nConfigInited=1\nVersion=2.5.0\nStartupAction=0\nGlobalVolume=10\nNumThemes=1\n"
      "[Themes]\n0=" +
          ThemeEntry("Old", "000000") + "\n",
      "[NX]\nConfigInited=1\nStartupAction=0\nGlobalVolume=10\n",
  };
  for (const std::string& text : files) {
    WriteConfig(text);
    TLoadResult result;
    const TOptions options = Load(&result);
    // Checked before the save below, which creates the file again and would hide a load that had
    // left the old one there.
    EXPECT_FALSE(fs::exists(ConfigPath()));
    EXPECT_TRUE(result.FirstRun);
    EXPECT_EQ(options.StartupAction, 1);
    EXPECT_EQ(options.Settings.GlobalVolume, 56);
    EXPECT_TRUE(options.Themes.empty());

    ASSERT_TRUE(SaveOptions(options, context_.Folders.AppDataDir));
    const std::vector<std::string> lines = SectionLines("NX");
    // An assertion, because the next checks index the first three lines and a shorter list would
    // be read past its end.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "ConfigInited=1");
    EXPECT_EQ(lines[1], "Version=2.6.1");
    EXPECT_EQ(lines[2], "StartupAction=1");
    EXPECT_TRUE(SectionLines("Themes").empty());
  }
}

TEST_F(ConfigTest, KeysAreWrittenInTheirFixedOrder) {
  TOptions options;
  // One theme is needed so that the themes section has an entry to check at the end of this test.
  options.Themes = {ThemeEntry("A", "102030")};
  ASSERT_TRUE(SaveOptions(options, context_.Folders.AppDataDir));

  // The whole sequence is compared, so a key that is added, dropped or moved in the writer needs
  // the same change here. The order also shows that the three tool bar flags and six recent files
  // are written as numbered keys.
  const std::vector<std::string> expected = {"ConfigInited",
                                             "Version",
                                             "StartupAction",
                                             "TemplateSongPath",
                                             "SamplesDir",
                                             "OrnamentsDir",
                                             "SamplesQuickDir",
                                             "OrnamentsQuickDir",
                                             "AutoBackups",
                                             "AutoBackupsMins",
                                             "Priority",
                                             "ChanAllocIndex",
                                             "PanoramA",
                                             "PanoramB",
                                             "PanoramC",
                                             "DefaultChipFreq",
                                             "ManualChipFreq",
                                             "DefaultIntFreq",
                                             "SampleRate",
                                             "SampleBit",
                                             "NumberOfChannels",
                                             "BufLen_ms",
                                             "NumberOfBuffers",
                                             "WODevice",
                                             "ChipType",
                                             "RenderEngine",
                                             "FeaturesLevel",
                                             "DetectFeaturesLevel",
                                             "NebrixModuleHeader",
                                             "DetectModuleHeader",
                                             "ExportSampleRate",
                                             "ExportBitRate",
                                             "ExportChannels",
                                             "ExportChip",
                                             "ExportRepeats",
                                             "ExportPath",
                                             "Recent0",
                                             "Recent1",
                                             "Recent2",
                                             "Recent3",
                                             "Recent4",
                                             "Recent5",
                                             "LoopMode",
                                             "GlobalVolume",
                                             "TrackFontName",
                                             "FileAssoc",
                                             "ShortCuts",
                                             "TrackFontSize",
                                             "PositionSize",
                                             "CenterOffset",
                                             "TrackFontBold",
                                             "WindowMaximized",
                                             "DefaultTable",
                                             "WindowX",
                                             "WindowY",
                                             "WindowWidth",
                                             "WindowHeight",
                                             "Filtering",
                                             "FilterQ",
                                             "DCType",
                                             "DCCutOff",
                                             "ColorThemeName",
                                             "EnvelopeAsNote",
                                             "SamToneShiftAsNote",
                                             "OrnToneShiftAsNote",
                                             "DecBaseLines",
                                             "DecBaseNoise",
                                             "HighlightSpeed",
                                             "DupNoteParams",
                                             "MoveBetweenPatrns",
                                             "DisableSeparators",
                                             "NumThemes",
                                             "WinThemeIndex",
                                             "ToolBar0",
                                             "ToolBar1",
                                             "ToolBar2",
                                             "DisableHints",
                                             "DisableCtrlClick",
                                             "DisableInfoWin",
                                             "SampleBrowserVisible",
                                             "OrnamentsBrowserVisible"};
  std::vector<std::string> keys;
  // Cuts at the first equals sign, so a value that contains one does not affect the key.
  for (const std::string& line : SectionLines("NX")) keys.push_back(line.substr(0, line.find('=')));
  EXPECT_EQ(keys, expected);

  // The file holds the two sections in this order, and the encodings of each type.
  const std::string text = ReadConfig();
  // A search from the back limited to position 0 tests for a prefix: the section header must be
  // the very start of the file.
  EXPECT_EQ(text.rfind("[NX]\n", 0), 0u);
  EXPECT_NE(text.find("\n[Themes]\n0=A\xB4"), std::string::npos);
  // The newline on both sides makes each text match a complete line. It covers a true and a false
  // flag, an empty string, a zero and plain integers.
  for (const char* line :
       {"\nAutoBackups=1\n", "\nTrackFontBold=0\n", "\nWODevice=0\n", "\nTemplateSongPath=\n",
        "\nTrackFontName=Consolas\n", "\nNumThemes=1\n", "\nDefaultIntFreq=48828\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST_F(ConfigTest, EverySettingSurvivesASaveAndALoad) {
  // Every value differs from its default, so a key that is written and not read (or read under
  // another name) shows as a changed file.
  TOptions options;
  TSettings& s = options.Settings;
  s.DefaultChipFreq = 1773400;
  s.DefaultIntFreq = 50000;
  s.FeaturesLevel = 0;
  s.NebrixModuleHeader = false;
  s.DefaultTable = 4;
  s.DetectFeaturesLevel = false;
  s.DetectModuleHeader = false;
  s.LoopMode = 2;
  s.MoveBetweenPatrns = false;
  s.GlobalVolume = 33;
  s.SampleRate = 48000;
  s.SampleBit = 24;
  s.NumberOfChannels = 1;
  s.BufLen_ms = 40;
  s.NumberOfBuffers = 5;
  s.WODevice = -1;
  s.ChipType = 1;
  s.RenderEngine = 0;
  s.ChanAllocIndex = 3;
  s.PanoramA = 1;
  s.PanoramB = 2;
  s.PanoramC = 3;
  s.Filtering = false;
  s.FilterQ = 256;
  s.DCType = 2;
  s.DCCutOff = 9;
  s.ExportSampleRate = 4;
  s.ExportBitRate = 2;
  s.ExportChannels = 0;
  s.ExportChip = 0;
  s.ExportRepeats = 3;
  // A space followed by a semicolon starts a comment in many INI dialects. Here it must stay part
  // of the value.
  s.ExportPath = root_ + "/exports ;here";
  options.StartupAction = 2;
  options.TemplateSongPath = root_ + "/template.nx2";
  // The folders must exist before the load, or it would replace these settings by their fallbacks
  // and the second file would differ from the first.
  for (const char* folder : {"/s", "/o", "/sq", "/oq"}) fs::create_directories(root_ + folder);
  options.SamplesDir = root_ + "/s";
  options.OrnamentsDir = root_ + "/o";
  options.SamplesQuickDir = root_ + "/sq";
  options.OrnamentsQuickDir = root_ + "/oq";
  options.SampleBrowserVisible = false;
  options.OrnamentsBrowserVisible = false;
  options.AutoBackups = false;
  options.AutoBackupsMins = 7;
  options.Priority = 64;  // no nice value: nothing is changed for it
  options.ManualChipFreq = 1234567;
  for (int i = 0; i < kRecentFileCount; ++i)
    options.RecentFiles[i] = MakeFile("song" + std::to_string(i) + ".nx2");
  // Fourteen flags, the only length the load accepts. A different length would be ignored and the
  // value lost on the second save.
  options.FileAssoc = "11111111111111";
  // Long enough to show whether a value is cut off at some shorter line or buffer length.
  options.ShortCuts = std::string(250, 'k');
  options.TrackFontName = "Hack";
  options.TrackFontSize = 22;
  options.TrackFontBold = true;
  options.PositionSize = 5;
  options.CenterOffset = -4;
  options.EnvelopeAsNote = options.SamToneShiftAsNote = options.OrnToneShiftAsNote = true;
  options.DecBaseLines = options.DecBaseNoise = options.HighlightSpeed = true;
  options.DupNoteParams = options.DisableSeparators = options.DisableHints = true;
  options.DisableCtrlClick = options.DisableInfoWin = true;
  // The position lies on the 1920 x 1080 screen, so the load does not move the window and the
  // stored numbers can come back unchanged.
  options.WindowX = 11;
  options.WindowY = 12;
  options.WindowWidth = 1300;
  options.WindowHeight = 900;
  options.ToolBar = {false, false, false};
  options.Themes = {ThemeEntry("One", "ff0000"), ThemeEntry("Two", "00ff00")};
  options.ColorThemeName = "Two";
  options.WinThemeIndex = 6;

  ASSERT_TRUE(SaveOptions(options, context_.Folders.AppDataDir));
  const std::string first = ReadConfig();
  TLoadResult result;
  const TOptions loaded = Load(&result);
  EXPECT_FALSE(result.FirstRun);
  // Saving what was just loaded over the same file and comparing the bytes covers all written keys
  // at once, without a check for each field. A setting lost or altered by the load shows as a
  // difference in its line.
  ASSERT_TRUE(SaveOptions(loaded, context_.Folders.AppDataDir));
  EXPECT_EQ(ReadConfig(), first);
  EXPECT_EQ(loaded.RecentFiles, options.RecentFiles);
  EXPECT_EQ(loaded.Settings.ExportPath, s.ExportPath);  // " ;" is no comment
}

// A maximized window would otherwise overwrite the size to which it is to be restored.
TEST_F(ConfigTest, MaximizedWindowKeepsTheStoredGeometry) {
  WriteConfig(std::string(kCurrentHeader) +
              "WindowX=100\nWindowY=50\nWindowWidth=700\nWindowHeight=800\n");
  TOptions options = Load();
  ASSERT_EQ(options.WindowX, 100);
  // From here the options hold only the maximized geometry, 1920 x 1040 at 0, 0. The 700 x 800 at
  // 100, 50 expected after the save can therefore not come from them; the save must keep what is
  // already stored.
  options.WindowMaximized = true;
  options.WindowX = 0;
  options.WindowY = 0;
  options.WindowWidth = 1920;
  options.WindowHeight = 1040;
  ASSERT_TRUE(SaveOptions(options, context_.Folders.AppDataDir));
  const std::string text = ReadConfig();
  for (const char* line : {"\nWindowMaximized=1\n", "\nWindowX=100\n", "\nWindowY=50\n",
                           "\nWindowWidth=700\n", "\nWindowHeight=800\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;

  // With the flag off, the same numbers count as the window's real geometry and do replace the
  // stored ones.
  options.WindowMaximized = false;
  ASSERT_TRUE(SaveOptions(options, context_.Folders.AppDataDir));
  const TOptions again = Load();
  EXPECT_EQ(again.WindowWidth, 1920);
  EXPECT_EQ(again.WindowHeight, 1040);
}

TEST_F(ConfigTest, WindowOffTheMonitorComesBackToTheDefaultPlace) {
  // Window 800 x 600 in a work area of 1920 x 1040: default left 960 - 400 - 200, top 520 - 300.
  struct Case {
    int x, y, expectedX, expectedY;
  };
  // Each axis is judged by itself: 5000, 10 gets a new left edge of 360 but keeps its top of 10.
  // The limit is the screen, not the work area, so 1079 is still accepted although the work area
  // ends at 1040. The first value outside is 1920 or 1080.
  const Case cases[] = {{-1, -1, 360, 220},
                        {0, 0, 0, 0},
                        {1919, 1079, 1919, 1079},
                        {1920, 1080, 360, 220},
                        {5000, 10, 360, 10}};
  for (const Case& c : cases) {
    WriteConfig(std::string(kCurrentHeader) + "WindowWidth=800\nWindowHeight=600\nWindowX=" +
                std::to_string(c.x) + "\nWindowY=" + std::to_string(c.y) + "\n");
    const TOptions options = Load();
    EXPECT_EQ(options.WindowX, c.expectedX) << c.x;
    EXPECT_EQ(options.WindowY, c.expectedY) << c.y;
  }
}

TEST_F(ConfigTest, ThemesSectionSurvivesALoadAndASave) {
  // Entries longer than a 200-byte line, one with " ;" in its name; keys at or past NumThemes,
  // and keys that are no plain index, are not themes of the list.
  const std::string dark = ThemeEntry("Dark", "1a2b3c"), semi = ThemeEntry("Semi ;colon", "ffffff");
  // The entry has 4 + 1 + 251 = 256 bytes. This guards the purpose of the test in case the helper
  // ever builds shorter entries.
  ASSERT_GT(dark.size(), 250u);
  // Key 1 stands before key 0 on purpose: the list must follow the index, not the order in the
  // file.
  WriteConfig(std::string(kCurrentHeader) + "NumThemes=2\n[Themes]\n1=" + semi + "\n0=" + dark +
              "\n2=" + ThemeEntry("Third", "000000") + "\n01=x\n");
  TOptions options = Load();
  EXPECT_EQ(options.Themes, (std::vector<std::string>{dark, semi}));

  ASSERT_TRUE(SaveOptions(options, context_.Folders.AppDataDir));
  // Entry 2 and the key 01 were not loaded, so the save drops them and the section holds just the
  // two themes of the list.
  EXPECT_EQ(SectionLines("Themes"), (std::vector<std::string>{"0=" + dark, "1=" + semi}));
  EXPECT_NE(ReadConfig().find("\nNumThemes=2\n"), std::string::npos);
  EXPECT_EQ(Load().Themes, options.Themes);

  // A count far beyond the entries: the entries there are, missing ones left out.
  WriteConfig(std::string(kCurrentHeader) + "NumThemes=2000000000\n[Themes]\n0=" + dark +
              "\n5=" + semi + "\n");
  // The entry with index 5 becomes the second theme, since gaps are closed rather than filled with
  // empty entries. A count of two billion must also not lead to a list of that size.
  EXPECT_EQ(Load().Themes, (std::vector<std::string>{dark, semi}));
}

TEST_F(ConfigTest, RecentFilesRoundTripAndDropFilesThatAreGone) {
  TOptions options;
  for (int i = 0; i < kRecentFileCount; ++i)
    options.RecentFiles[i] = MakeFile("recent" + std::to_string(i) + ".nx2");
  ASSERT_TRUE(SaveOptions(options, context_.Folders.AppDataDir));
  const std::string text = ReadConfig();
  EXPECT_NE(text.find("\nRecent0=" + options.RecentFiles[0] + "\n"), std::string::npos);
  EXPECT_NE(text.find("\nRecent5=" + options.RecentFiles[5] + "\n"), std::string::npos);
  EXPECT_EQ(Load().RecentFiles, options.RecentFiles);

  fs::remove(options.RecentFiles[2]);
  // The entries after the removed one move up by one place and the free last place is empty, so
  // the list keeps its fixed length of six without a gap in the middle.
  const TRecentFiles expected = {options.RecentFiles[0], options.RecentFiles[1],
                                 options.RecentFiles[3], options.RecentFiles[4],
                                 options.RecentFiles[5], ""};
  EXPECT_EQ(Load().RecentFiles, expected);
}

TEST(AddFileNameTest, NewestGoesOnTopAndASpellingWithOtherCaseReplacesItsEntry) {
  // The new name differs from the first entry only in case. It must replace that entry and bring
  // its own spelling, not appear beside it.
  TRecentFiles recent = {"C:\\A.nx2", "b.pt3", "", "", "", ""};
  AddFileName(recent, "c:\\a.nx2");
  EXPECT_EQ(recent, (TRecentFiles{"c:\\a.nx2", "b.pt3", "", "", "", ""}));

  recent = {"a", "b", "c", "d", "e", "f"};
  AddFileName(recent, "g");
  EXPECT_EQ(recent, (TRecentFiles{"g", "a", "b", "c", "d", "e"}));
  // C matches the c in the fourth place, so that entry is taken out and only those above it move
  // down. Nothing falls off the end, unlike with the new name g, which pushed out f.
  AddFileName(recent, "C");
  EXPECT_EQ(recent, (TRecentFiles{"C", "g", "a", "b", "d", "e"}));
  AddFileName(recent, "e");  // the last entry: it moves to the top all the same
  EXPECT_EQ(recent, (TRecentFiles{"e", "C", "g", "a", "b", "d"}));
}

TEST_F(ConfigTest, ReloadAndPlayingLeaveTheirSettingsAlone) {
  WriteConfig(std::string(kCurrentHeader) +
              "GlobalVolume=40\nPanoramA=10\nSampleRate=48000\nRenderEngine=0\nWindowX=300\n"
              "DefaultTable=4\n");
  struct Case {
    bool reload;
    TPlayState play;
    int volume, panA, sampleRate, engine, windowX;
  };
  // A reload keeps the volume, panning and window position in memory but still takes the sample
  // rate and engine. A line preview keeps only the sample rate, and full playing keeps the engine
  // as well. The panning of 64 is the default, as it is not preset below.
  const Case cases[] = {
      {false, TPlayState::Stopped, 40, 10, 48000, 0, 300},
      {true, TPlayState::Stopped, 10, 64, 48000, 0, 7},
      {false, TPlayState::LinePreview, 40, 10, 22050, 0, 300},
      {false, TPlayState::Playing, 40, 10, 22050, 1, 300},
  };
  for (const Case& c : cases) {
    TOptions options;
    // The presets differ from the values in the file, so each result shows whether the file or the
    // memory won.
    options.Settings.GlobalVolume = 10;
    options.Settings.SampleRate = 22050;
    options.Settings.RenderEngine = 1;
    options.WindowX = 7;
    // The context lives through the whole loop, so both fields are set in each round; otherwise a
    // case would inherit the state of the one before.
    context_.Reload = c.reload;
    context_.PlayState = c.play;
    LoadOptions(options, context_);
    const std::string name = std::to_string(c.reload) + "/" + std::to_string(int(c.play));
    EXPECT_EQ(options.Settings.GlobalVolume, c.volume) << name;
    EXPECT_EQ(options.Settings.PanoramA, c.panA) << name;
    EXPECT_EQ(options.Settings.SampleRate, c.sampleRate) << name;
    EXPECT_EQ(options.Settings.RenderEngine, c.engine) << name;
    EXPECT_EQ(options.WindowX, c.windowX) << name;
    // The default table depends on neither state and is taken from the file in all four cases,
    // which shows that the load did run.
    EXPECT_EQ(options.Settings.DefaultTable, 4) << name;
  }
}

TEST_F(ConfigTest, SaveCreatesTheFolder) {
  // Confirms the starting point: if the fixture had made the folder, the test would prove nothing.
  ASSERT_FALSE(fs::exists(context_.Folders.AppDataDir));
  EXPECT_TRUE(SaveOptions(TOptions(), context_.Folders.AppDataDir));
  EXPECT_TRUE(fs::is_regular_file(ConfigPath()));
}

TEST(PatternFontFaceTest, FallsBackToFacesThatAreAvailableAndValid) {
  struct Case {
    const char* stored;
    std::vector<std::string> available, valid;
    const char* expected;
  };
  // There are two stages. A stored face that is not available gives way to Consolas, then Courier
  // New, and stays if neither is there. The result must then be valid, or the choice is Consolas,
  // Lucida Console and at last Courier New. This second stage does not ask for availability: with
  // only Tiny available, Consolas is still chosen.
  const Case cases[] = {
      {"Hack", {"Hack", "Consolas"}, {"Hack", "Consolas"}, "Hack"},
      {"Gone", {"Consolas", "Courier New"}, {"Consolas", "Courier New", "Gone"}, "Consolas"},
      {"Gone", {"Courier New"}, {"Courier New", "Gone"}, "Courier New"},
      {"Gone", {}, {"Gone"}, "Gone"},
      {"Tiny", {"Tiny"}, {"Consolas", "Lucida Console"}, "Consolas"},
      {"Tiny", {"Tiny"}, {"Lucida Console"}, "Lucida Console"},
      {"Tiny", {"Tiny"}, {}, "Courier New"},
  };
  for (const Case& c : cases) {
    auto in = [](const std::vector<std::string>& set) {
      // The returned predicate refers to the list inside the case, which lives longer than the
      // call that uses it.
      return [&set](const std::string& face) {
        return std::find(set.begin(), set.end(), face) != set.end();
      };
    };
    EXPECT_EQ(ChoosePatternFontFace(c.stored, in(c.available), in(c.valid)), c.expected)
        << c.stored << " -> " << c.expected;
  }
}

TEST(ProcessPriorityTest, NormalAndHighMapToNiceValues) {
  EXPECT_EQ(NiceValueForPriority(32), 0);
  EXPECT_EQ(NiceValueForPriority(128), -10);
  // A priority without a mapping gives no value instead of 0, so a caller can tell "leave it
  // alone" from "set to normal".
  EXPECT_EQ(NiceValueForPriority(64), std::nullopt);
}

TEST(FoldersTest, ConfigurationAndDocumentsFoldersComeFromTheEnvironment) {
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  // The environment belongs to the whole process, so the values found here are put back at the end
  // for the tests that run later.
  std::vector<Saved> saved;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR"}) {
    const char* value = getenv(name);
    // Copies the text, because the pointer from getenv may no longer be valid after a later
    // setenv. An unset variable is stored as no value, which is different from an empty one.
    saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
  }

  setenv("HOME", "/home/user", 1);
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_DOCUMENTS_DIR");
  TFolders folders = FoldersFromEnvironment();
  EXPECT_EQ(folders.HomeDir, "/home/user");
  EXPECT_EQ(folders.AppDataDir, "/home/user/.config/Nebrix Tracker 2.6.1");
  EXPECT_EQ(folders.DocumentsDir, "/home/user/Documents/Nebrix Tracker 2.6.1");

  // The trailing slash must not lead to a double one in the result.
  setenv("XDG_CONFIG_HOME", "/etc/cfg/", 1);
  setenv("XDG_DOCUMENTS_DIR", "/data/docs", 1);
  folders = FoldersFromEnvironment();
  EXPECT_EQ(folders.AppDataDir, "/etc/cfg/Nebrix Tracker 2.6.1");
  EXPECT_EQ(folders.DocumentsDir, "/data/docs/Nebrix Tracker 2.6.1");

  // Relative values are not folders of the XDG kind: ignored.
  setenv("XDG_CONFIG_HOME", "cfg", 1);
  setenv("XDG_DOCUMENTS_DIR", "docs", 1);
  folders = FoldersFromEnvironment();
  EXPECT_EQ(folders.AppDataDir, "/home/user/.config/Nebrix Tracker 2.6.1");
  EXPECT_EQ(folders.DocumentsDir, "/home/user/Documents/Nebrix Tracker 2.6.1");

  // The checks above are expectations, which do not leave the function when they fail, so this
  // loop is reached in that case too. A variable that was unset before is removed again, not set
  // to an empty string.
  for (const Saved& s : saved)
    if (s.value)
      setenv(s.name, s.value->c_str(), 1);
    else
      unsetenv(s.name);
}

}  // namespace
}  // namespace nebrix
