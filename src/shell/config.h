// The configuration file: every setting of the program in "config.ini" of the per-user folder,
// section "NX" (one key per setting) and section "Themes" (the colour themes, kept as stored).
//
// Loading fills a TOptions record; applying it to the windows, the sound output and the
// synthesizer is the application's work. Settings that the running program must not change
// under itself (the editor toggles and the window geometry during a reload from another copy,
// the output format while something plays) are left as they are in the record.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/settings.h"
#include "shell/folders.h"

namespace nebrix {

// The version a configuration file must carry; a file of any other version is deleted on load.
inline constexpr const char* kConfigVersion = "2.6.1";
inline constexpr const char* kConfigFileName = "config.ini";

inline constexpr int kRecentFileCount = 6;
// Most recent file first; an empty string is a free slot.
using TRecentFiles = std::array<std::string, kRecentFileCount>;

// Every setting of the configuration file. Members are named after their keys and start at the
// value a missing key gives; the defaults that depend on the folders or the screen (the
// instrument folders, the font size, the window geometry) are worked out by LoadOptions.
struct TOptions {
  // The settings the engine reads (new-module defaults, loader switches, looping, volume, output
  // format, chip and mixer, WAV export, the default note table).
  TSettings Settings;

  // Start-up.
  int32_t StartupAction = 1;  // 0 open the template song, 1 a blank module, 2 nothing
  std::string TemplateSongPath;

  // Instrument file browsers.
  std::string SamplesDir;
  std::string OrnamentsDir;
  std::string SamplesQuickDir;
  std::string OrnamentsQuickDir;
  bool SampleBrowserVisible = true;
  bool OrnamentsBrowserVisible = true;

  // Backups and process.
  bool AutoBackups = true;
  int32_t AutoBackupsMins = 1;
  int32_t Priority = 32;  // 32 normal, 128 high

  int32_t ManualChipFreq = 0;  // the last clock typed by hand in the options dialog, 0 = none

  TRecentFiles RecentFiles;

  // Kept as stored until their owners exist: FileAssoc is 14 characters "0"/"1", one per file
  // type (empty: no flags known yet); ShortCuts is the 43 hot-key texts joined by "," (empty:
  // the default hot keys apply).
  std::string FileAssoc;
  std::string ShortCuts;

  // Pattern font.
  std::string TrackFontName = "Consolas";
  int32_t TrackFontSize = 16;
  bool TrackFontBold = false;

  // Editors.
  int32_t PositionSize = 2;  // size step 0..5 of the positions list cells
  int32_t CenterOffset = 0;  // -10..10
  bool EnvelopeAsNote = false;
  bool SamToneShiftAsNote = false;
  bool OrnToneShiftAsNote = false;
  bool DecBaseLines = false;
  bool DecBaseNoise = false;
  bool HighlightSpeed = false;
  bool DupNoteParams = false;
  bool DisableSeparators = false;
  bool DisableHints = false;
  bool DisableCtrlClick = false;
  bool DisableInfoWin = false;

  // Main window. SaveOptions writes the four geometry values only when the window is not
  // maximized; WindowWidth is the module area's width plus the frame's borders.
  bool WindowMaximized = false;
  int32_t WindowX = 0;
  int32_t WindowY = 0;
  int32_t WindowWidth = 0;
  int32_t WindowHeight = 0;
  std::array<bool, 3> ToolBar = {true, true,
                                 true};  // keys ToolBar0..2: "File", "Play", "Track tools"

  // Colours. Themes holds the entries of the section "Themes" exactly as stored (name, the byte
  // 0xB4, 36 colours); reading them as themes is the colour theme code's work. An empty list
  // means the built-in themes; NumThemes is written as the list's length.
  std::vector<std::string> Themes;
  std::string ColorThemeName = "Default";
  int32_t WinThemeIndex = 0;  // window colour scheme 0..6

  // Width of the pattern line number prefix.
  int PatternLinePrefixWidth() const { return DecBaseLines ? 4 : 3; }
};

// The monitor the main window is on, with its origin at 0,0, and its work area (the monitor less
// panels and task bars).
struct TScreen {
  int Width = 0;
  int Height = 0;
  int WorkAreaWidth = 0;
  int WorkAreaHeight = 0;
};

enum class TPlayState {
  Stopped,
  LinePreview,  // a single pattern line sounds (play mode 2)
  Playing,      // a module plays
};

struct TLoadContext {
  TFolders Folders;
  TScreen Screen;
  // Another running copy saved its settings: the editor toggles, volume, channel mapping,
  // panning and looping, and the window geometry keep their current values.
  bool Reload = false;
  // Anything sounding keeps the output format; only a module playing keeps the chip and engine.
  TPlayState PlayState = TPlayState::Stopped;
  // Font look-ups for the pattern font (see ChoosePatternFontFace); when absent every face counts
  // as available and valid, which is all a program without a font system can say.
  std::function<bool(const std::string&)> FontAvailable;
  std::function<bool(const std::string&)> FontValid;
  // Applies the Priority setting; when absent, ApplyProcessPriority.
  std::function<void(int32_t)> ApplyPriority;
};

struct TLoadResult {
  // The file had no ConfigInited set to 1 (no file, a file of another version, or one never
  // completed): the first-run window geometry was used, and the caller checks the file
  // associations against the system instead of taking FileAssoc, and opens the first demo song.
  bool FirstRun = false;
};

// AppDataDir + "/config.ini".
std::string ConfigFilePath(const std::string& appDataDir);

// Reads the configuration file into options. The folder is created when missing. A file whose
// Version is not kConfigVersion (or that has none, or is missing) is deleted first, so every key
// takes its default. Keys the context says to leave alone keep their values in options; the
// recent files found in the file (existing files only) are entered on top of options'
// RecentFiles. Folder settings whose folder is gone fall back to the home folder (instrument
// folders) or to empty (quick-access folders); ChipType other than 1 reads as 2; TrackFontSize
// is at least 12; FileAssoc is taken only when not the first run and exactly 14 characters long.
// The Priority setting is applied at once.
TLoadResult LoadOptions(TOptions& options, const TLoadContext& context);

// Writes every key of the section "NX" in its fixed order, then the section "Themes", replacing
// the file (written beside it and renamed over it). While the window is maximized the stored
// WindowX..WindowHeight of the old file are kept instead of the record's. The folder is created
// when missing. Returns false when the file could not be written. Announcing the change to
// other running copies (unless the program is closing) is the caller's work.
bool SaveOptions(const TOptions& options, const std::string& appDataDir);

// Enters a file in the recent files: an entry equal to it without regard to case (among the
// first five) is taken out, and the file goes on top, pushing the last entry out.
void AddFileName(TRecentFiles& recentFiles, const std::string& fileName);

// The pattern font's face: the stored face when it is available, else "Consolas", else
// "Courier New" (each when available); then, unless that face is valid for the editors,
// "Consolas" or "Lucida Console" when valid, else "Courier New".
std::string ChoosePatternFontFace(const std::string& stored,
                                  const std::function<bool(const std::string&)>& available,
                                  const std::function<bool(const std::string&)>& valid);

// The first-run font size S from the work area's height, and the window top it sets (none from
// 1025 pixels up).
struct TFirstRunGeometry {
  int FontSize = 16;
  std::optional<int> WindowTop;
};
TFirstRunGeometry FirstRunGeometry(int workAreaHeight);

// The nice value for a Priority setting: 32 (normal) gives 0, 128 (high) gives -10; other
// values name no priority this program sets.
std::optional<int> NiceValueForPriority(int32_t priority);

// Sets the nice value of every thread of the process for the Priority setting. Best effort:
// raising the priority needs a privilege most users lack, and a failure changes nothing.
void ApplyProcessPriority(int32_t priority);

}  // namespace nebrix
