// Conversion of Pro Sound Maker modules (.psm) into the module model.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/module.h"

namespace nebrix {

// Converts the PSM module in image (the loader's zero-filled 65536-byte buffer) into module, a
// module fresh from NewModule. size is the length of the file; nothing past it (nor past 65536
// bytes) is read.
//
// Notes are stored as downward steps from the channel's previous note; each distinct (pattern,
// transposition) pair of the positions list becomes its own pattern, numbered in order of first
// appearance. A format sample becomes one module sample per channel volume it is used with under
// the hardware envelope (plus one for its use without), and its amplitude-stepping loop is
// unrolled into the 64 ticks a module sample holds, or mapped onto the amplitude slide.
//
// Choices where the format leaves things open:
// - a channel's line count before its first line-count code is 1;
// - the repeat code 0xF9, x, n continues reading at the word the code itself forms
//   (x * 256 + 0xF9); the n-th later group of the channel starts reading after the code again
//   (n = 0: never);
// - the positions list ends before the first position that would need an 86th pattern, that
//   lies past the end of the file or whose pattern record does; what came before is kept, with
//   its samples and ornaments;
// - a channel stream that runs past the end of the file, or a group that reads more than 256
//   bytes (repeat codes that jump in circles), ends its group there and gives empty cells for
//   the rest of the pattern (on channel C it ends the pattern);
// - samples and ornaments keep the ticks and offsets that lie inside the file.
// Returns false only when the 8-byte header is cut short.
bool ImportPSM(const uint8_t* image, size_t size, TModule& module);

}  // namespace nebrix
