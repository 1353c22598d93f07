// SQ-Tracker compiled module (".sqt") import.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/module.h"

namespace nebrix {

// Turns the absolute Z80 addresses of an SQ-Tracker image into image offsets, in place: every
// word from offset 2 up to the pattern table entry of the highest pattern the positions use is
// moved by 10 minus the word at offset 2. image is the loader's 65536-byte buffer, size the real
// file size. Returns false, leaving the image untouched, when the image is not recognised: a
// header shorter than 12 bytes, a positions list that lies outside the file or does not end
// inside it, or a table end outside the file.
bool PrepareSQTImage(uint8_t* image, size_t size);

// Converts a relocated SQ-Tracker image into module, a module fresh from NewModule. Each distinct
// position entry (three channel patterns with their effects switches, volumes and
// transpositions, and a speed) becomes one module pattern, numbered in order of first
// appearance; SQ-Tracker ornaments are renumbered 1, 2, ... in order of first use.
//
// Returns false when the header or the start of the positions list lies outside the file.
// Damage further in stops cleanly and keeps what fits: the positions list ends before the entry
// that would need an 86th module pattern or names a pattern that is not found inside the file; a
// pattern ends at the line whose data runs past the end of the file; a sample or ornament whose
// record does not lie wholly inside the file stays absent. CheckModule then judges the result.
bool ImportSQT(const uint8_t* image, size_t size, TModule& module);

}  // namespace nebrix
