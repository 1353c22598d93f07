// PSG register dumps: the chip registers the player computes, interrupt by interrupt, for one
// pass through a module's positions, one file per chip. Only registers whose value changed and
// can be heard are written.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model/module.h"

namespace nebrix {

// "PSG", 26, then twelve zero bytes.
inline constexpr std::array<uint8_t, 16> kPsgHeader = {'P', 'S', 'G', 0x1A};
inline constexpr uint8_t kPsgInterrupt = 0xFF;  // starts the registers of an interrupt

// Whether register r (0..13), although changed, is left out of an interrupt's registers: a tone
// period of a channel at amplitude 0 or with its tone off, the noise period when the mixer has
// all noise off or every channel is at amplitude 0 or has its noise off. A left-out register
// keeps its remembered value, so it is written once it changes while heard.
bool PsgRegisterSkipped(int r, const std::array<uint8_t, 14>& regs);

// Writes the dump of `module` played on chip `chip` (1..3) into `file`, with a player of its
// own (the module's instruments are reset as a play from the start resets them). The dump ends
// before the interrupt at which the positions list would continue at the loop position. Throws
// EExportError (audio/wav_export.h) when the file cannot be written.
void SavePSGRegisterDump(const std::string& file, TModule& module, int chip);

// The files of an export under the chosen name: the name itself for one module; for two or
// three, the name with ".psg" (any case) replaced by ".1.psg", ".2.psg", ".3.psg" (added when
// the name does not end in ".psg").
std::vector<std::string> PsgFileNames(const std::string& chosen, int modules);

// The export of a module window without its dialog: modules[0] is the window's module (chip 1),
// the others its Turbo Sound partners (chips 2 and 3). Returns the files written.
std::vector<std::string> ExportPSG(const std::string& chosen, const std::vector<TModule*>& modules);

}  // namespace nebrix
