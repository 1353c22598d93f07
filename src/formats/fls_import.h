// Flash Tracker module (".fls") import.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/module.h"

namespace nebrix {

// Flash Tracker files hold absolute addresses of the place they were saved at, with no record
// of that place. This finds it by testing candidate bases from just below the ornament table's
// address down to 0, and rebases the stored addresses (the header, pattern and ornament tables
// and the sample tick addresses) to offsets from the start of image, in place. image is the
// loader's zero-filled 65536-byte buffer, size the real file size. Returns false, leaving the
// image untouched, when no candidate fits: the file is not a Flash Tracker module.
bool PrepareFLSImage(uint8_t* image, size_t size);

// Converts a prepared Flash Tracker image into module, a module fresh from NewModule. Patterns
// become module patterns in order of first appearance; samples and ornaments keep their numbers
// (1..16 and 1..15), loops rebuilt as the player plays them.
//
// Returns false when the header or the positions table lies outside the file. Damage further in
// stops cleanly and keeps what fits: the positions end before the pattern whose record lies
// outside the file or that would need an 86th module pattern; a pattern ends at the line whose
// stream data runs past the end of the file; a sample or ornament whose data do not lie wholly
// inside the file stays absent. CheckModule then judges the result.
bool ImportFLS(const uint8_t* image, size_t size, TModule& module);

}  // namespace nebrix
