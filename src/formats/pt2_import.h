// Conversion of ProTracker 2.x modules (.pt2) into the module model.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/module.h"
#include "model/settings.h"

namespace nebrix {

// Converts the PT2 module in image into module, a module fresh from NewModule. size is the
// length of the file; nothing past it (nor past 65536 bytes) is read. The loader switches
// DetectFeaturesLevel and DetectModuleHeader of settings decide whether the module takes the
// features level and header choice of a PT2 song (level 0, no Nebrix header).
//
// Patterns keep their numbers. A position naming a pattern above 84 is kept as it is (the
// module check rejects it); the positions list ends before the first position whose pattern
// table entry lies outside the file. Returns false when the header is cut short or not even
// the first position could be converted.
bool ImportPT2(const uint8_t* image, size_t size, TModule& module, const TSettings& settings);

// The same with the default settings.
bool ImportPT2(const uint8_t* image, size_t size, TModule& module);

}  // namespace nebrix
