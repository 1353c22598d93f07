/*
 * Loads and saves the program's options as an ini file in the application data folder. Loading
 * parses the file into a map, discards it all when the version differs, then reads key by key
 * through a reader that supplies defaults; a reload and the play state limit which fields it may
 * overwrite. Saving builds the text in memory and swaps it in by a rename. Both sides must spell a
 * key alike, since a key that is not found usually takes its default. Helpers keep the recent file
 * list, choose a font face and a first window geometry, and set the process priority.
 */
#include "shell/config.h"

#include <dirent.h>
#include <ini.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string_view>
#include <utility>

namespace nebrix {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMainSection = "NX";
constexpr const char* kThemesSection = "Themes";

// The longest line the reader takes whole. Real lines are a few hundred bytes at most (a theme
// entry is about 260).
constexpr int kMaxLineLength = 1 << 20;

std::string Lower(std::string_view text) {
  std::string lower(text);
  // The cast matters because tolower is undefined for negative values, which a plain char holding
  // a non-ASCII byte can be.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Decimal text of a 32-bit integer with an optional sign, nothing else; anything else is no
// integer and leaves the key at its default.
std::optional<int32_t> ParseInteger(std::string_view text) {
  // from_chars accepts a minus sign but no plus, so the plus is taken off by hand.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // Without this check "+-5" would pass as -5 once the plus is gone.
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text such as "12x", and the error check refuses empty text and
  // values outside 32 bits such as 2147483648.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The values of one configuration file, read with inih. Section and key names compare without
// regard to case; of a key given twice the first counts.
class TIniValues {
 public:
  TIniValues() = default;

  // A file that cannot be opened gives no values.
  explicit TIniValues(const std::string& path) {
    // Debian's inih takes these parsing rules at run time. A value is the whole rest of its
    // line: a theme entry is longer than the library's default 200-byte line, and a file name may
    // hold " ;", which would otherwise start a comment. No line continues another.
    ini_use_stack = false;
    // With the buffer on the heap, it starts small and may grow as far as ini_max_line.
    ini_allow_realloc = true;
    ini_max_line = kMaxLineLength;
    ini_allow_inline_comments = false;
    ini_allow_multiline = false;
    ini_parse(path.c_str(), &TIniValues::Store, this);
  }

  // The pointer refers into the map and is valid only until this object is assigned to or
  // destroyed. The newline between section and key cannot occur in either as read from a line, so
  // two different pairs never join to the same text.
  const std::string* Find(std::string_view section, std::string_view key) const {
    const auto found = values_.find(Lower(section) + '\n' + Lower(key));
    return found == values_.end() ? nullptr : &found->second;
  }

  // The values of a section whose keys are decimal numbers (no sign, no leading zero) below
  // limit, in the order of their numbers.
  std::vector<std::string> Numbered(std::string_view section, int32_t limit) const {
    // Keyed by number because the text order of values_ would put "10" before "2".
    std::map<int32_t, std::string> numbered;
    const std::string prefix = Lower(section) + '\n';
    // The map is sorted, so all keys of the section lie side by side, starting at the first one
    // not less than the prefix.
    for (auto it = values_.lower_bound(prefix);
         it != values_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
      const std::string_view key = std::string_view(it->first).substr(prefix.size());
      const std::optional<int32_t> number = ParseInteger(key);
      // Turning the number back into text and comparing refuses other spellings of it, such as
      // "+1", "01" and "-0". With limit 3 and the keys 0, 2 and 7, the values of 0 and 2 are
      // returned, and the gap between them closes.
      if (number && *number >= 0 && *number < limit && std::to_string(*number) == key)
        numbered.emplace(*number, it->second);
    }
    std::vector<std::string> values;
    for (auto& [number, value] : numbered) values.push_back(std::move(value));
    return values;
  }

 private:
  // Called by inih for each key it reads; user is the object passed to ini_parse.
  static int Store(void* user, const char* section, const char* name, const char* value) {
    auto& self = *static_cast<TIniValues*>(user);
    // emplace leaves an existing entry alone, which is what makes the first of two equal keys
    // count.
    self.values_.emplace(Lower(section) + '\n' + Lower(name), value != nullptr ? value : "");
    // A nonzero result tells inih that the entry was accepted; zero would be reported as an error.
    return 1;
  }

  std::map<std::string, std::string> values_;
};

// Reads the keys of the section "NX" with the file's encodings: a missing key, or an integer key
// whose text is no integer, takes the given default; a boolean is an integer of which only 1 is
// true.
class TOptionsReader {
 public:
  explicit TOptionsReader(const TIniValues& values) : values_(values) {}

  std::string String(const char* key, const std::string& fallback) const {
    const std::string* value = values_.Find(kMainSection, key);
    return value != nullptr ? *value : fallback;
  }
  int32_t Integer(const char* key, int32_t fallback) const {
    const std::string* value = values_.Find(kMainSection, key);
    if (value == nullptr) return fallback;
    return ParseInteger(*value).value_or(fallback);
  }
  // Text that is no integer, such as "yes", gives the fallback, while an integer such as 2 is
  // false even when the fallback is true.
  bool Boolean(const char* key, bool fallback) const { return Integer(key, fallback ? 1 : 0) == 1; }

 private:
  // Held by reference, so the values must outlive the reader.
  const TIniValues& values_;
};

// The text of a configuration file, keys in the order they are written.
class TIniWriter {
 public:
  void Section(const char* name) {
    // Puts an empty line between sections but none before the first.
    if (!text_.empty()) text_ += '\n';
    text_ += '[';
    text_ += name;
    text_ += "]\n";
  }
  // A value is one line: a line break in it would end the value and start another key.
  void String(const std::string& key, const std::string& value) {
    text_ += key;
    text_ += '=';
    for (char c : value)
      if (c != '\n' && c != '\r') text_ += c;
    text_ += '\n';
  }
  // Takes 64 bits so that the 32-bit settings and the theme count go through the same call.
  void Integer(const std::string& key, int64_t value) { String(key, std::to_string(value)); }
  void Boolean(const std::string& key, bool value) { String(key, value ? "1" : "0"); }

  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// The error_code overload turns a path that cannot be examined into false instead of an exception.
// Symbolic links are followed, so a link to a folder counts as one.
bool IsFolder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

bool IsFile(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

// Converts byte by byte, so the bytes of multi-byte UTF-8 letters are not folded to upper case.
std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// Stands in for a font check the caller did not supply. With it in both places,
// ChoosePatternFontFace returns the stored face unchanged.
bool Always(const std::string&) {
  return true;
}

}  // namespace

std::string ConfigFilePath(const std::string& appDataDir) {
  return appDataDir + "/" + kConfigFileName;
}

// Missing keys take the values of a fresh TOptions, not what options held before. Fields that are
// skipped because of a reload or the play state do keep what they held, so the caller must pass
// the options in use when it reloads.
TLoadResult LoadOptions(TOptions& options, const TLoadContext& context) {
  const TOptions defaults;
  const TSettings& engineDefaults = defaults.Settings;
  TSettings& settings = options.Settings;
  TLoadResult result;

  // The outcome is not checked: if the folder cannot be created, the file simply is not found and
  // the defaults apply.
  std::error_code ec;
  fs::create_directories(context.Folders.AppDataDir, ec);
  const std::string path = ConfigFilePath(context.Folders.AppDataDir);

  // A file of another version (or none at all) is thrown away whole: keys may have changed their
  // meaning between versions, so every setting starts from its default.
  TIniValues values(path);
  const std::string* version = values.Find(kMainSection, "Version");
  if (version == nullptr || *version != kConfigVersion) {
    fs::remove(path, ec);
    // This frees the text version points to, so version must not be used after this line.
    values = TIniValues();
  }
  const TOptionsReader file(values);

  // After a version mismatch the values are empty, so an upgrade counts as a first run too.
  result.FirstRun = !file.Boolean("ConfigInited", false);

  options.StartupAction = file.Integer("StartupAction", defaults.StartupAction);
  options.TemplateSongPath = file.String("TemplateSongPath", defaults.TemplateSongPath);
  options.AutoBackups = file.Boolean("AutoBackups", defaults.AutoBackups);
  options.AutoBackupsMins = file.Integer("AutoBackupsMins", defaults.AutoBackupsMins);

  // On the first run the caller takes the associations from the system instead.
  if (!result.FirstRun) {
    const std::string fileAssoc = file.String("FileAssoc", "");
    // Text of any length other than 14, including the empty text of a missing key, leaves
    // FileAssoc as it was.
    if (fileAssoc.size() == 14) options.FileAssoc = fileAssoc;
  }
  options.ShortCuts = file.String("ShortCuts", defaults.ShortCuts);

  options.Priority = file.Integer("Priority", defaults.Priority);
  // Takes effect during loading, on a reload as well. A caller that must not have its own threads
  // changed has to supply the hook.
  if (context.ApplyPriority)
    context.ApplyPriority(options.Priority);
  else
    ApplyProcessPriority(options.Priority);

  // A folder that is gone falls back to the home folder (the root of the system drive where the
  // program first ran); a quick-access folder that is gone is simply dropped.
  const std::string& documents = context.Folders.DocumentsDir;
  options.SamplesDir = file.String("SamplesDir", documents + "/Instruments/Samples");
  if (!IsFolder(options.SamplesDir)) options.SamplesDir = context.Folders.HomeDir;
  options.OrnamentsDir = file.String("OrnamentsDir", documents + "/Instruments/Ornaments");
  if (!IsFolder(options.OrnamentsDir)) options.OrnamentsDir = context.Folders.HomeDir;
  options.SamplesQuickDir = file.String("SamplesQuickDir", "");
  if (!IsFolder(options.SamplesQuickDir)) options.SamplesQuickDir.clear();
  options.OrnamentsQuickDir = file.String("OrnamentsQuickDir", "");
  if (!IsFolder(options.OrnamentsQuickDir)) options.OrnamentsQuickDir.clear();

  // On a reload these fields keep their current values, whatever the file says.
  if (!context.Reload) {
    options.EnvelopeAsNote = file.Boolean("EnvelopeAsNote", defaults.EnvelopeAsNote);
    options.SamToneShiftAsNote = file.Boolean("SamToneShiftAsNote", defaults.SamToneShiftAsNote);
    options.OrnToneShiftAsNote = file.Boolean("OrnToneShiftAsNote", defaults.OrnToneShiftAsNote);
    settings.MoveBetweenPatrns =
        file.Boolean("MoveBetweenPatrns", engineDefaults.MoveBetweenPatrns);
    options.DupNoteParams = file.Boolean("DupNoteParams", defaults.DupNoteParams);
    settings.GlobalVolume = file.Integer("GlobalVolume", engineDefaults.GlobalVolume);
    settings.ChanAllocIndex = file.Integer("ChanAllocIndex", engineDefaults.ChanAllocIndex);
    settings.PanoramA = file.Integer("PanoramA", engineDefaults.PanoramA);
    settings.PanoramB = file.Integer("PanoramB", engineDefaults.PanoramB);
    settings.PanoramC = file.Integer("PanoramC", engineDefaults.PanoramC);
    settings.LoopMode = file.Integer("LoopMode", engineDefaults.LoopMode);
  }

  // The output format and buffer settings are replaced only when nothing is playing or paused;
  // otherwise the current ones stay in force.
  if (context.PlayState == TPlayState::Stopped) {
    settings.SampleRate = file.Integer("SampleRate", engineDefaults.SampleRate);
    settings.SampleBit = file.Integer("SampleBit", engineDefaults.SampleBit);
    settings.NumberOfChannels = file.Integer("NumberOfChannels", engineDefaults.NumberOfChannels);
    settings.NumberOfBuffers = file.Integer("NumberOfBuffers", engineDefaults.NumberOfBuffers);
    settings.BufLen_ms = file.Integer("BufLen_ms", engineDefaults.BufLen_ms);
    settings.WODevice = file.Integer("WODevice", engineDefaults.WODevice);
  }

  // Looser than the check above: any state other than Playing, not just Stopped, lets these be
  // replaced.
  if (context.PlayState != TPlayState::Playing) {
    settings.DCType = file.Integer("DCType", engineDefaults.DCType);
    settings.DCCutOff = file.Integer("DCCutOff", engineDefaults.DCCutOff);
    // Every number except 1 becomes 2, so a stored 0 or 7 also selects 2.
    settings.ChipType = file.Integer("ChipType", engineDefaults.ChipType) == 1 ? 1 : 2;
    settings.RenderEngine = file.Integer("RenderEngine", engineDefaults.RenderEngine);
  }

  settings.ExportSampleRate = file.Integer("ExportSampleRate", engineDefaults.ExportSampleRate);
  settings.ExportBitRate = file.Integer("ExportBitRate", engineDefaults.ExportBitRate);
  settings.ExportChannels = file.Integer("ExportChannels", engineDefaults.ExportChannels);
  settings.ExportChip = file.Integer("ExportChip", engineDefaults.ExportChip);
  settings.ExportRepeats = file.Integer("ExportRepeats", engineDefaults.ExportRepeats);
  settings.ExportPath = file.String("ExportPath", engineDefaults.ExportPath);
  settings.FeaturesLevel = file.Integer("FeaturesLevel", engineDefaults.FeaturesLevel);
  settings.DetectFeaturesLevel =
      file.Boolean("DetectFeaturesLevel", engineDefaults.DetectFeaturesLevel);
  settings.NebrixModuleHeader =
      file.Boolean("NebrixModuleHeader", engineDefaults.NebrixModuleHeader);
  settings.DetectModuleHeader =
      file.Boolean("DetectModuleHeader", engineDefaults.DetectModuleHeader);
  settings.DefaultChipFreq = file.Integer("DefaultChipFreq", engineDefaults.DefaultChipFreq);
  options.ManualChipFreq = file.Integer("ManualChipFreq", defaults.ManualChipFreq);
  settings.DefaultIntFreq = file.Integer("DefaultIntFreq", engineDefaults.DefaultIntFreq);

  settings.Filtering = file.Boolean("Filtering", engineDefaults.Filtering);
  settings.FilterQ = file.Integer("FilterQ", engineDefaults.FilterQ);
  settings.DefaultTable = file.Integer("DefaultTable", engineDefaults.DefaultTable);

  // Oldest first, so that the newest ends on top.
  for (int i = kRecentFileCount - 1; i >= 0; --i) {
    // Names of files that no longer exist are passed over and leave no gap: with a, a missing file
    // and c stored as 0, 1 and 2, c is added first and then a, giving a, c. On a reload a name
    // already listed moves up instead of appearing twice.
    const std::string recent = file.String(("Recent" + std::to_string(i)).c_str(), "");
    if (IsFile(recent)) AddFileName(options.RecentFiles, recent);
  }

  int fontSize = 16;
  if (result.FirstRun) {
    const TFirstRunGeometry firstRun = FirstRunGeometry(context.Screen.WorkAreaHeight);
    fontSize = firstRun.FontSize;
    if (firstRun.WindowTop) options.WindowY = *firstRun.WindowTop;
  }

  options.PositionSize = file.Integer("PositionSize", defaults.PositionSize);
  options.CenterOffset = file.Integer("CenterOffset", defaults.CenterOffset);

  if (!context.Reload) {
    const TScreen& screen = context.Screen;
    // The default width follows the font size: 16 gives 16 * 52 - 208 = 624, and 20 gives 832.
    options.WindowWidth = file.Integer("WindowWidth", fontSize * 52 - 208);
    options.WindowHeight = file.Integer("WindowHeight", screen.WorkAreaHeight - 60);
    // Width and height must be read first, since the default position is derived from them. For a
    // 1920 by 1080 work area and a 624 by 1020 window, x is 960 - 312 - 200 = 448 and y is 540 -
    // 510 = 30.
    const int defaultX = screen.WorkAreaWidth / 2 - options.WindowWidth / 2 - 200;
    const int defaultY = screen.WorkAreaHeight / 2 - options.WindowHeight / 2;
    options.WindowX = file.Integer("WindowX", defaultX);
    options.WindowY = file.Integer("WindowY", defaultY);
    // A window left off the monitor (another monitor layout, a monitor unplugged) comes back.
    if (options.WindowX < 0 || options.WindowX >= screen.Width) options.WindowX = defaultX;
    // Only the top left corner is tested, and each axis falls back on its own, so a valid x
    // survives a y that is off the screen.
    if (options.WindowY < 0 || options.WindowY >= screen.Height) options.WindowY = defaultY;
    options.WindowMaximized = file.Boolean("WindowMaximized", defaults.WindowMaximized);
  }

  options.TrackFontName =
      ChoosePatternFontFace(file.String("TrackFontName", defaults.TrackFontName),
                            context.FontAvailable ? context.FontAvailable : Always,
                            context.FontValid ? context.FontValid : Always);
  // Smaller stored sizes are raised to 12; there is no upper bound here.
  options.TrackFontSize = std::max(12, file.Integer("TrackFontSize", fontSize));
  options.TrackFontBold = file.Boolean("TrackFontBold", defaults.TrackFontBold);

  // Entries that are missing are left out, as the colour theme code leaves out every entry that
  // is not a theme.
  const int32_t numThemes = file.Integer("NumThemes", 0);
  // A count of zero, or a missing one, leaves options.Themes as it stands; any other count
  // replaces the whole list. With a count of 3 only the keys 0, 1 and 2 are taken, even if the
  // section holds more.
  if (numThemes != 0) options.Themes = values.Numbered(kThemesSection, numThemes);
  options.ColorThemeName = file.String("ColorThemeName", defaults.ColorThemeName);
  options.WinThemeIndex = file.Integer("WinThemeIndex", defaults.WinThemeIndex);

  options.DecBaseLines = file.Boolean("DecBaseLines", defaults.DecBaseLines);
  options.DecBaseNoise = file.Boolean("DecBaseNoise", defaults.DecBaseNoise);
  options.DisableSeparators = file.Boolean("DisableSeparators", defaults.DisableSeparators);
  options.HighlightSpeed = file.Boolean("HighlightSpeed", defaults.HighlightSpeed);

  for (int i = 0; i < 3; ++i)
    options.ToolBar[i] = file.Boolean(("ToolBar" + std::to_string(i)).c_str(), defaults.ToolBar[i]);

  options.DisableHints = file.Boolean("DisableHints", defaults.DisableHints);
  options.DisableCtrlClick = file.Boolean("DisableCtrlClick", defaults.DisableCtrlClick);
  options.DisableInfoWin = file.Boolean("DisableInfoWin", defaults.DisableInfoWin);
  options.SampleBrowserVisible =
      file.Boolean("SampleBrowserVisible", defaults.SampleBrowserVisible);
  options.OrnamentsBrowserVisible =
      file.Boolean("OrnamentsBrowserVisible", defaults.OrnamentsBrowserVisible);
  return result;
}

// Returns false when the new file cannot be written or moved into place; the previous settings
// file is then still there. Options are not changed.
bool SaveOptions(const TOptions& options, const std::string& appDataDir) {
  const TSettings& settings = options.Settings;
  std::error_code ec;
  fs::create_directories(appDataDir, ec);
  const std::string path = ConfigFilePath(appDataDir);

  TIniWriter out;
  out.Section(kMainSection);
  // Makes the next load treat the program as already set up.
  out.Boolean("ConfigInited", true);
  // LoadOptions compares this text exactly and deletes the file if it differs.
  out.String("Version", kConfigVersion);
  out.Integer("StartupAction", options.StartupAction);
  out.String("TemplateSongPath", options.TemplateSongPath);
  out.String("SamplesDir", options.SamplesDir);
  out.String("OrnamentsDir", options.OrnamentsDir);
  out.String("SamplesQuickDir", options.SamplesQuickDir);
  out.String("OrnamentsQuickDir", options.OrnamentsQuickDir);
  out.Boolean("AutoBackups", options.AutoBackups);
  out.Integer("AutoBackupsMins", options.AutoBackupsMins);
  out.Integer("Priority", options.Priority);
  out.Integer("ChanAllocIndex", settings.ChanAllocIndex);
  out.Integer("PanoramA", settings.PanoramA);
  out.Integer("PanoramB", settings.PanoramB);
  out.Integer("PanoramC", settings.PanoramC);
  out.Integer("DefaultChipFreq", settings.DefaultChipFreq);
  out.Integer("ManualChipFreq", options.ManualChipFreq);
  out.Integer("DefaultIntFreq", settings.DefaultIntFreq);
  out.Integer("SampleRate", settings.SampleRate);
  out.Integer("SampleBit", settings.SampleBit);
  out.Integer("NumberOfChannels", settings.NumberOfChannels);
  out.Integer("BufLen_ms", settings.BufLen_ms);
  out.Integer("NumberOfBuffers", settings.NumberOfBuffers);
  out.Integer("WODevice", settings.WODevice);
  out.Integer("ChipType", settings.ChipType);
  out.Integer("RenderEngine", settings.RenderEngine);
  out.Integer("FeaturesLevel", settings.FeaturesLevel);
  out.Boolean("DetectFeaturesLevel", settings.DetectFeaturesLevel);
  out.Boolean("NebrixModuleHeader", settings.NebrixModuleHeader);
  out.Boolean("DetectModuleHeader", settings.DetectModuleHeader);
  out.Integer("ExportSampleRate", settings.ExportSampleRate);
  out.Integer("ExportBitRate", settings.ExportBitRate);
  out.Integer("ExportChannels", settings.ExportChannels);
  out.Integer("ExportChip", settings.ExportChip);
  out.Integer("ExportRepeats", settings.ExportRepeats);
  out.String("ExportPath", settings.ExportPath);
  // Unused slots are written as empty values, which the loader passes over because an empty name
  // is no file.
  for (int i = 0; i < kRecentFileCount; ++i)
    out.String("Recent" + std::to_string(i), options.RecentFiles[i]);
  out.Integer("LoopMode", settings.LoopMode);
  out.Integer("GlobalVolume", settings.GlobalVolume);
  out.String("TrackFontName", options.TrackFontName);
  out.String("FileAssoc", options.FileAssoc);
  out.String("ShortCuts", options.ShortCuts);
  out.Integer("TrackFontSize", options.TrackFontSize);
  out.Integer("PositionSize", options.PositionSize);
  out.Integer("CenterOffset", options.CenterOffset);
  out.Boolean("TrackFontBold", options.TrackFontBold);
  out.Boolean("WindowMaximized", options.WindowMaximized);
  out.Integer("DefaultTable", settings.DefaultTable);
  if (!options.WindowMaximized) {
    out.Integer("WindowX", options.WindowX);
    out.Integer("WindowY", options.WindowY);
    out.Integer("WindowWidth", options.WindowWidth);
    out.Integer("WindowHeight", options.WindowHeight);
  } else {
    // A maximized window has no size of its own to keep: the size it returns to is the one
    // stored before.
    const TIniValues old(path);
    // The text is copied as stored, without parsing. A key the old file lacks stays absent, so the
    // next load works out its default.
    for (const char* key : {"WindowX", "WindowY", "WindowWidth", "WindowHeight"})
      if (const std::string* stored = old.Find(kMainSection, key)) out.String(key, *stored);
  }
  out.Boolean("Filtering", settings.Filtering);
  out.Integer("FilterQ", settings.FilterQ);
  out.Integer("DCType", settings.DCType);
  out.Integer("DCCutOff", settings.DCCutOff);
  out.String("ColorThemeName", options.ColorThemeName);
  out.Boolean("EnvelopeAsNote", options.EnvelopeAsNote);
  out.Boolean("SamToneShiftAsNote", options.SamToneShiftAsNote);
  out.Boolean("OrnToneShiftAsNote", options.OrnToneShiftAsNote);
  out.Boolean("DecBaseLines", options.DecBaseLines);
  out.Boolean("DecBaseNoise", options.DecBaseNoise);
  out.Boolean("HighlightSpeed", options.HighlightSpeed);
  out.Boolean("DupNoteParams", options.DupNoteParams);
  out.Boolean("MoveBetweenPatrns", settings.MoveBetweenPatrns);
  out.Boolean("DisableSeparators", options.DisableSeparators);
  // Must match the number of entries written under the themes section, because the loader ignores
  // keys at or above this count.
  out.Integer("NumThemes", static_cast<int64_t>(options.Themes.size()));
  out.Integer("WinThemeIndex", options.WinThemeIndex);
  for (int i = 0; i < 3; ++i) out.Boolean("ToolBar" + std::to_string(i), options.ToolBar[i]);
  out.Boolean("DisableHints", options.DisableHints);
  out.Boolean("DisableCtrlClick", options.DisableCtrlClick);
  out.Boolean("DisableInfoWin", options.DisableInfoWin);
  out.Boolean("SampleBrowserVisible", options.SampleBrowserVisible);
  out.Boolean("OrnamentsBrowserVisible", options.OrnamentsBrowserVisible);

  if (!options.Themes.empty()) {
    out.Section(kThemesSection);
    // Keys are numbered afresh from 0, so gaps in a file read earlier disappear on saving.
    for (size_t i = 0; i < options.Themes.size(); ++i)
      out.String(std::to_string(i), options.Themes[i]);
  }

  // Written beside the file and renamed over it: another running copy reading the settings, or a
  // crash halfway, never sees half a file.
  const std::string temp = appDataDir + "/." + kConfigFileName + ".part";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file << out.Text();
    // Closing before the test writes out the buffered rest, so a full disk shows up here and not
    // after the old file is gone.
    file.close();
    if (!file) {
      fs::remove(temp, ec);
      return false;
    }
  }
  // A new file gets default permissions, so those of the file being replaced are carried over:
  // 0600 stays 0600, and 0444 becomes 0644 through the added owner write bit. Without an old file
  // there is nothing to carry over.
  const fs::perms perms = fs::status(path, ec).permissions();
  if (!ec && perms != fs::perms::unknown) fs::permissions(temp, perms | fs::perms::owner_write, ec);
  // A successful rename clears ec, so a failed permission change above does not make the save
  // fail.
  fs::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return false;
  }
  return true;
}

// Puts fileName on top and keeps the list free of repeats, treating names that differ only in case
// as the same. With four slots a, b, c, d, adding c gives c, a, b, d, while adding e gives e, a,
// b, c and drops d. fileName must not refer to an entry of the list, because the entries move
// before it is read.
void AddFileName(TRecentFiles& recentFiles, const std::string& fileName) {
  const std::string upper = Upper(fileName);
  // The last slot needs no test: if the name is there, the shift below pushes it out anyway.
  for (int i = 0; i < kRecentFileCount - 1; ++i) {
    if (Upper(recentFiles[i]) == upper) {
      std::move(recentFiles.begin() + i + 1, recentFiles.end(), recentFiles.begin() + i);
      // A moved-from string has unspecified content, so the freed slot is emptied explicitly.
      recentFiles.back().clear();
      break;
    }
  }
  std::move_backward(recentFiles.begin(), recentFiles.end() - 1, recentFiles.end());
  recentFiles.front() = fileName;
}

// Works in two passes, and the second can overrule the first. If the stored face is absent and
// Consolas is available but not valid, the result is Lucida Console if that is valid. When the
// first pass finds no replacement, the stored face still goes on to the validity test.
std::string ChoosePatternFontFace(const std::string& stored,
                                  const std::function<bool(const std::string&)>& available,
                                  const std::function<bool(const std::string&)>& valid) {
  std::string face = stored;
  if (!available(face)) {
    if (available("Consolas"))
      face = "Consolas";
    else if (available("Courier New"))
      face = "Courier New";
  }
  if (!valid(face)) {
    if (valid("Consolas"))
      face = "Consolas";
    else if (valid("Lucida Console"))
      face = "Lucida Console";
    else
      face = "Courier New";
  }
  return face;
}

// Upper bounds are inclusive and tested in rising order, so 768 gives a top of 5 and 769 a top of
// 10. A top of 0 is a real position, whereas nullopt means that no top is proposed.
TFirstRunGeometry FirstRunGeometry(int workAreaHeight) {
  const int h = workAreaHeight;
  if (h <= 600) return {16, 0};
  if (h <= 768) return {16, 5};
  if (h <= 840) return {16, 10};
  if (h <= 900) return {16, 15};
  if (h <= 1024) return {16, 20};
  if (h <= 1200) return {16, std::nullopt};
  if (h <= 1400) return {17, std::nullopt};
  if (h <= 1600) return {18, std::nullopt};
  return {20, std::nullopt};
}

// Lower nice values get more processor time, so -10 raises the priority above the usual 0. Any
// other input gives no value, and ApplyProcessPriority then changes nothing.
std::optional<int> NiceValueForPriority(int32_t priority) {
  switch (priority) {
    case 32:
      return 0;
    case 128:
      // Linux normally grants a negative nice value only to a process with the needed privilege or
      // resource limit.
      return -10;
    default:
      return std::nullopt;
  }
}

void ApplyProcessPriority(int32_t priority) {
  const std::optional<int> nice = NiceValueForPriority(priority);
  if (!nice) return;
  // A Linux nice value belongs to one thread, so every thread running now is set; threads
  // started later take the value of the thread that starts them.
  bool anyThread = false;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) {
      char* end = nullptr;
      const long id = std::strtol(entry->d_name, &end, 10);
      // Skips "." and "..", for which strtol yields 0, and any name that is not a number to its
      // end.
      if (id <= 0 || *end != '\0') continue;
      // On Linux PRIO_PROCESS accepts a thread id and then affects that thread alone. The result
      // is not checked, so a refused change leaves the thread as it was and the loop goes on.
      setpriority(PRIO_PROCESS, static_cast<id_t>(id), *nice);
      anyThread = true;
    }
    closedir(tasks);
  }
  // Reached when the task folder cannot be read, for example without a mounted /proc; id 0 means
  // the calling thread.
  if (!anyThread) setpriority(PRIO_PROCESS, 0, *nice);
}

}  // namespace nebrix
