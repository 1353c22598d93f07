// Conversion of compiled Sound Tracker 1.x modules (.stc) into the module model.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/module.h"

namespace nebrix {

// Converts the STC module in image into module, a module fresh from NewModule. size is the
// length of the file; nothing past it (nor past 65536 bytes) is read.
//
// Each distinct (pattern, transposition) pair of the positions list becomes its own pattern,
// numbered in order of first appearance; samples and ornaments get their loops rebuilt.
//
// The positions list ends before the first position whose pattern record cannot be found or
// would need an 86th pattern; what was converted before it is kept, and the samples and
// ornaments those patterns use are still converted. Returns false when the header is cut short
// or not even the first position could be converted.
bool ImportSTC(const uint8_t* image, size_t size, TModule& module);

}  // namespace nebrix
