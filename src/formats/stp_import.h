// Sound Tracker Pro compiled module (".stp") import.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/module.h"

namespace nebrix {

// Converts the Sound Tracker Pro module held in image (the loader's zero-filled 65536-byte
// buffer; size is the real file size) into module, a module fresh from NewModule. Each distinct
// (pattern, transposition) pair of the positions list becomes a module pattern, numbered in order
// of first appearance; a running glissando is written out as a slide command on every note.
//
// Returns false when the header or the positions table lies outside the file. Damage further in
// stops cleanly and keeps what fits: the positions list ends before the position that would need
// an 86th module pattern or whose pattern record lies outside the file; a pattern ends at the line
// whose data runs past the end of the file; a sample or ornament whose bytes do not lie wholly
// inside the file stays absent. CheckModule then judges the result.
bool ImportSTP(const uint8_t* image, size_t size, TModule& module);

}  // namespace nebrix
