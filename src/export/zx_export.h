// Export for the ZX Spectrum: a module (or a Turbo Sound pair) compiled to PT3 with the Z80
// player attached, as a TR-DOS Hobeta file, an AY container, an SCL disk image or a TAP tape.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "export/zx_players.h"
#include "model/module.h"

namespace nebrix {

enum class TZXFormat {
  kHobeta,      // "$c": Hobeta with player
  kHobetaBare,  // "$m": Hobeta without player
  kAY,          // ".ay": AY container
  kSCL,         // ".scl": disk image, player and modules as separate files
  kTAP,         // ".tap": tape image, player and modules as separate blocks
};

inline constexpr uint16_t kZXDefaultAddress = 0xC000;
inline constexpr const char* kZXCannotExportCaption = "Cannot export";
inline constexpr const char* kZXTooBigMessage = "Size of module with player exceeds 65536 bytes.";
inline constexpr const char* kZXHobetaSectorsMessage = "Size of hobeta file exceeds 255 sectors.";

// An export that stopped, with the caption and text of the message box that reports it. A
// compile message comes with an empty caption: the window's caption goes there.
class EZXExport : public std::runtime_error {
 public:
  EZXExport(std::string caption, const std::string& message)
      : std::runtime_error(message), caption_(std::move(caption)) {}
  const std::string& Caption() const { return caption_; }

 private:
  std::string caption_;
};

// Whether the format carries the player.
inline bool ZXFormatHasPlayer(TZXFormat f) {
  return f != TZXFormat::kHobetaBare;
}
// The save dialog's extension of a format: "$c", "$m", "ay", "scl", "tap".
const char* ZXFormatExtension(TZXFormat f);

// The dialog's hints: where everything goes for a compile address, after the address has been
// lowered so that it all fits below 65536.
struct TZXStat {
  int start = 0;       // the compile address, clamped
  int maxAddress = 0;  // the highest compile address that fits
  int init = 0, play = 0, mute = 0, setup = 0;
  int positionPointer = -1;  // -1 with a second module: shown as "(----)"
  int varsAddress = 0, varsLength = 0, codeLength = 0;
  int moduleAddress = 0, moduleLength = 0;
  int secondAddress = -1, secondLength = -1;  // -1 without a second module: "----"
};

// ShowZXStat: the space needed is m1 + m2 + L + V with the player, m1 + m2 (+ 16 for the
// Turbo Sound trailer when a second module is written) without it; a start whose space would
// pass 65536 becomes 65536 - needed (never below 0). m2 < 0 means no second module.
TZXStat ShowZXStat(int start, bool withPlayer, const TZXPlayer& player, int m1, int m2);

// What is exported: the compiled modules and the texts the formats carry.
struct TZXExportInput {
  std::vector<uint8_t> module1;
  std::vector<uint8_t> module2;  // empty: one chip
  std::string title, author;     // the first module's, for the AY file
  long songLength = 0;           // interrupts, the longer of the two modules
  std::string fileName;          // the target file: Hobeta, SCL and TAP take their names from it

  bool TwoChips() const { return !module2.empty(); }
};

struct TZXExportOptions {
  TZXFormat format = TZXFormat::kHobeta;
  uint16_t start = kZXDefaultAddress;
  bool disableLoop = false;
};

// Compiles the module of the active window and, for a Turbo Sound pair, of its partner (a third
// window is not exported). A compile message stops the export: EZXExport with no caption.
TZXExportInput CompileZXModules(const TModule& first, const TModule* second,
                                const std::string& fileName);

// The file contents. Throws EZXExport with kZXTooBigMessage when player and modules pass 65536
// bytes (formats with the player) and with kZXHobetaSectorsMessage when a Hobeta body needs no
// sector or more than 255. The address is used as given (ShowZXStat clamps it).
std::vector<uint8_t> BuildZXFile(const TZXExportInput& input, const TZXExportOptions& options);

// Writes the export to input.fileName. The size check of the formats with the player comes
// before the file is created; the Hobeta sector check after, leaving the created file empty.
// File errors throw std::runtime_error with the system's reason.
void ExportZX(const TZXExportInput& input, const TZXExportOptions& options);

}  // namespace nebrix
