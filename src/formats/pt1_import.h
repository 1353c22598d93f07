// ProTracker 1 (".pt1") import.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/module.h"

namespace nebrix {

// Converts the ProTracker 1 module held in image (the loader's zero-filled 65536-byte buffer; size
// is the real file size) into module, a module fresh from NewModule. Patterns and samples keep
// their numbers; ornaments take their length and loop from the first sample they sound with.
//
// Returns false when the header or the positions list lies outside the file. Damage further in
// stops cleanly and keeps what fits: the positions list ends before the first position whose
// pattern number is above 84 or whose pattern record lies outside the file; a pattern ends at the
// line whose data runs past the end of the file; a sample or ornament whose bytes do not lie
// wholly inside the file stays absent. CheckModule then judges the result.
bool ImportPT1(const uint8_t* image, size_t size, TModule& module);

}  // namespace nebrix
