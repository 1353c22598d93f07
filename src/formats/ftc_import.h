// Fast Tracker module (".ftc") import.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/module.h"

namespace nebrix {

// Converts the Fast Tracker module held in image (the loader's zero-filled 65536-byte buffer;
// size is the real file size) into module, a module fresh from NewModule.
//
// Each distinct (pattern, transposition) pair of the positions becomes a module pattern,
// numbered in order of first appearance; samples become module samples 1..31 and ornaments
// module ornaments 1..16 in order of first use, ornament loops unrolled.
//
// Returns false when the header lies outside the file. Damage further in stops cleanly and
// keeps what fits: the positions end before the one whose pattern record lies outside the file
// or that would need an 86th module pattern; a pattern ends at the line whose stream data runs
// past the end of the file; a sample whose length bytes are out of range or whose ticks do not
// lie wholly inside the file stays absent; an ornament keeps the offsets read before its data
// ran out. CheckModule then judges the result.
bool ImportFTC(const uint8_t* image, size_t size, TModule& module);

}  // namespace nebrix
