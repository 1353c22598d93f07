// Conversion of Global Tracker 1.x modules (.gtr) into the module model.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/module.h"

namespace nebrix {

// Converts the GTR module in image (the loader's zero-filled 65536-byte buffer) into module, a
// module fresh from NewModule. size is the length of the file; nothing past it (nor past 65536
// bytes) is read.
//
// Patterns, samples and ornaments map one to one; a position names the pattern whose number
// times 6 it holds. Only the samples and ornaments that a decoded pattern names are created.
//
// Damaged files: the positions list ends before the first position that lies past the end of
// the file or whose pattern record does; a channel stream that runs past the end of the file
// ends its group there and gives empty cells from then on (on channel A it ends the pattern);
// samples and ornaments keep the ticks and offsets that lie inside the file. Returns false only
// when the header (295 bytes) is cut short.
bool ImportGTR(const uint8_t* image, size_t size, TModule& module);

}  // namespace nebrix
