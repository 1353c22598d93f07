// Turning a file into one, two or three checked modules, whatever its format: the format code
// from the extension, the 65536-byte image with the Turbo Sound container trailer, the converter
// dispatch, the module check and the normalisation after loading.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/fxm_import.h"
#include "formats/pt3_reader.h"
#include "model/module.h"
#include "model/settings.h"

namespace nebrix {

enum TFormatCode : int {
  kFormatText = 0,
  kFormatSTC = 1,
  kFormatASC = 2,
  kFormatSTP = 4,
  kFormatPSC = 5,
  kFormatFLS = 6,
  kFormatFTC = 7,
  kFormatPT1 = 8,
  kFormatPT2 = 9,
  kFormatPT3 = 10,
  kFormatSQT = 11,
  kFormatGTR = 12,
  kFormatFXM = 13,
  kFormatPSM = 14,
};

inline constexpr size_t kModuleImageSize = 65536;

// The code of a file name's extension (compared in lower case); 0 for anything not listed.
int FormatCodeOfExtension(const std::string& fileName);
// The code of a container tag ("PT3!", "STC!", ...); 0 for a tag that names no format.
int FormatCodeOfTag(const uint8_t* tag);

// A binary module file read into the loaders' buffer.
struct TModuleImage {
  std::vector<uint8_t> data = std::vector<uint8_t>(kModuleImageSize);
  size_t size = 0;  // bytes of the first module in the buffer
  int code = kFormatText;
  // Further modules announced by a Turbo Sound container trailer.
  int extraCount = 0;
  std::array<int, 2> extraCode{};
  std::array<size_t, 2> extraSize{};
  size_t firstSize = 0;  // size of the first module as the trailer gives it
  // FXM data (plain or from an AY container): where it lies, its texts and parameters.
  TFXMSource fxm;
};

// A load that failed, with the caption and text of the message box that reports it.
class ELoadError : public std::runtime_error {
 public:
  ELoadError(std::string caption, const std::string& message)
      : std::runtime_error(message), caption_(std::move(caption)) {}
  const std::string& Caption() const { return caption_; }

 private:
  std::string caption_;
};

struct TLoadOptions {
  TSettings settings;
  // Answers the loaders' questions (the Turbo Sound question of ProTracker 3.6 files); none
  // answers No.
  TAskYesNo askYesNo;
  // Confirms or edits the proposed FXM conversion parameters (the parameters dialog, or the
  // command line's options); false cancels the load. Without it the proposal is taken, with
  // kFXMScanWithoutLength ticks and loop 0 where no length was found.
  std::function<bool(const TFXMProposal& proposal, TFXMParams& params)> fxmParams;
};

// Reads a binary module file into an image: the container trailer, if any, decides the first
// module's format and size. Text modules (code 0) are not read here. Throws ELoadError when the
// file cannot be read.
TModuleImage ReadModuleFile(const std::string& fileName);

// Format-specific preparation of an image after it is read (the relocations of SQ-Tracker and
// Flash Tracker images). Changes code to 0 when the image is not recognised.
void PrepareModuleImage(uint8_t* image, int& code, size_t size);

// Checks a loaded module; returns the fault's message, or an empty text when the module is
// usable. Also limits every sample tick's tone offset to -4095..4095.
std::string CheckModule(TModule& module);

// Runs the converter for the code into module (and, for formats that hold Turbo Sound sets, into
// second and third), then checks every module produced. Throws ELoadError with the message.
void ImportModule(int code, const uint8_t* image, size_t size, TModule& module,
                  std::unique_ptr<TModule>& second, std::unique_ptr<TModule>& third,
                  const TLoadOptions& options, const TFXMSource* fxm = nullptr);

// Sets every sample's Enabled flag and clears the ticks and offsets beyond the lengths, so that a
// loaded module's unused data is what a new one has. Loop positions outside their lists are put
// back to 0.
void NormalizeLoadedModule(TModule& module);

struct TLoadedModules {
  std::vector<std::unique_ptr<TModule>> modules;  // 1..3, chip order
  bool savePT3 = false;                           // loaded from a .pt3 file
};

// Loads any supported file into one to three modules. Throws ELoadError with the message the user
// sees: "File not found: " for a missing file, the text reader's result, or the module check's.
TLoadedModules LoadTrackerModule(const std::string& fileName, const TLoadOptions& options);

}  // namespace nebrix
