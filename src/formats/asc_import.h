// Conversion of ASC Sound Master modules (.asc) into the module model.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/module.h"

namespace nebrix {

// Converts the ASC module in image into module, a module fresh from NewModule. size is the
// length of the file; nothing past it (nor past 65536 bytes) is read.
//
// Samples and ornaments are renumbered in order of first use; accumulating ornaments are
// unrolled; volume slides become volume values on every line they change. The module's
// features level (which NewModule takes from the configuration) decides whether a portamento
// also covers the slide already reached.
//
// Patterns keep their numbers. A position naming a pattern above 84 is kept as it is (the
// module check rejects it); the positions list ends before the first position whose pattern
// table entry lies outside the file. Returns false when the header is cut short or not even
// the first position could be converted.
bool ImportASC(const uint8_t* image, size_t size, TModule& module);

}  // namespace nebrix
