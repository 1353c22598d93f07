// WAV export: renders a module, with its Turbo Sound partners, through ayumi chips of its own
// into PCM WAV files faster than real time: the whole module with a number of loop repeats or
// only the selected positions, as one file or one mono file per chip channel.
//
// The export has a player of its own, so the sound output's player is not disturbed; it does
// write into the modules (the instrument reset of a play, and for separate files the channel
// switches, which it puts back). The caller stops any play first. Everything runs on the
// caller's thread; the progress object is asked after each block whether to go on.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "chip/ayumi.h"
#include "chip/chip_tables.h"
#include "model/module.h"
#include "model/settings.h"
#include "player/playback.h"

namespace nebrix {

// A failed export (WAV or PSG): bad header parameters ("Wrong params") or a file that could not
// be written.
class EExportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The warning shown when the chosen file exists and cannot be opened for reading and writing.
inline constexpr const char* kFileInUseMessage =
    "Can't open file. File is already opened in another application.";

// The choices of the options dialog, by item index as the configuration stores them.
inline constexpr std::array<int, 6> kExportSampleRates = {22050, 44100, 48000,
                                                          88200, 96000, 192000};
inline constexpr std::array<int, 3> kExportBits = {16, 24, 32};
inline constexpr int kMaxExportRepeats = 10;

struct TWavExportOptions {
  int SampleRate = 44100;
  int Bits = 16;           // 16, 24 or 32
  int Channels = 2;        // 1 mono, 2 stereo; separate files are always mono
  int ChipType = kChipYM;  // kChipAY or kChipYM
  int Repeats = 0;         // loop repeats, 0..10
  bool SelectedPositions = false;
  bool SeparateChannels = false;  // one file per channel of every chip taking part

  // From the sound settings in force: the DC filter, the channel allocation and pans, and the
  // chip clock (0: the clock of chip 1's module).
  int DCType = kDCAyumi;
  int ChanAlloc = 1;
  std::array<int, 3> Pan = {64, 128, 192};
  int ChipClock = 0;
};

// The options as the configuration holds them (out-of-range items take the defaults).
TWavExportOptions WavExportOptionsFromSettings(const TSettings& settings);
// Stores the dialog's choices back into the configuration's item indices.
void StoreWavExportOptions(const TWavExportOptions& options, TSettings& settings);

// Positions selected in a window's positions list, first to last.
struct TPositionSelection {
  int First = 0;
  int Last = 0;
  int Count() const { return Last - First + 1; }
};

// How a window tells the export which positions are selected; by default the selected position
// alone.
using TSelectionOf = std::function<TPositionSelection(const IPlayWindow&)>;

// The windows that take part, chip 1 first, chosen from w as a play chooses them.
std::vector<IPlayWindow*> TakingPartWindows(IPlayWindow* w);
// Whether "Export selected positions" starts checked: some taking-part window has more than one
// position selected.
bool SelectionPreferred(IPlayWindow* w, const TSelectionOf& selection);

// What the export is drawing on; the GUI shows it as the progress window "Export to wav...".
class IExportProgress {
 public:
  virtual ~IExportProgress() = default;
  // The bar's maximum for the file about to be rendered; the bar starts at 0.
  virtual void SetMax(int max) = 0;
  // One step: chip 1 went on to another position.
  virtual void Step() = 0;
  // Asked before every block: true ends the export (Escape, or the main window closing).
  virtual bool Cancelled() = 0;
  // Called after every second block, for the user interface to handle its messages.
  virtual void ProcessMessages() {}
};

struct TWavExportResult {
  bool Cancelled = false;
  std::vector<std::string> Files;  // the WAV files written, in order
};

// Renders w's module and its partners into `file` (or, for separate files, file name and
// "(1)".."(9)" before the extension). Throws EExportError when a file cannot be written and
// when chip 1's module has no positions; the files finished before stay. A cancelled export
// removes its temporary file; finished channel files stay.
TWavExportResult ExportWav(const std::string& file, IPlayWindow* w,
                           const TWavExportOptions& options, IExportProgress* progress = nullptr,
                           const TSelectionOf& selection = {});

// The 44-byte PCM header for dataBytes of samples. Throws EExportError("Wrong params")
// unless sampleRate >= 1, bits is 8, 16, 24 or 32 and channels is 1 or 2.
std::array<uint8_t, 44> WriteWavHeader(uint32_t dataBytes, int sampleRate, int bits, int channels);

// The name of channel file j (0-based) of a separate-files export: "dir/song.wav" gives
// "dir/song(1).wav" for j = 0.
std::string ChannelFileName(const std::string& file, int j);

// Whether the file can be exported to: false when it exists and cannot be opened for reading
// and writing (the warning kFileInUseMessage is then shown and nothing is written).
bool ExportFileUsable(const std::string& file);

// Where the save dialog of an export starts, shared by the WAV and PSG exports.
struct TExportNameSource {
  // The window holds a new, a template or a not yet saved imported module: its caption names
  // the file.
  bool UseCaption = false;
  std::string Caption;
  std::string FileName;  // the module's file name; else the partners' in order
  std::string FirstPartnerFileName;
  std::string SecondPartnerFileName;
  // The dialog's last folder, else the folder passed in (ExportPath for WAV), else the folder
  // of the most recently used file.
  std::string LastDialogFolder;
  std::string PassedFolder;
  std::string RecentFileFolder;
};

struct TExportName {
  std::string Folder;
  std::string Name;  // file name with the export's extension
  // Folder and name joined, doubled separators made single.
  std::string Path() const;
};

// The default file name of an export with the extension given (".wav", ".psg"): the caption or
// the first file name there is, with its extension replaced; "MyBestTrack" when there is none.
TExportName DefaultExportFileName(const TExportNameSource& source, const std::string& extension);

}  // namespace nebrix
