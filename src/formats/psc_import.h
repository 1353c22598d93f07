// Pro Sound Creator module (".psc") import.
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/module.h"

namespace nebrix {

// Converts the Pro Sound Creator module held in image (the loader's zero-filled 65536-byte
// buffer; size is the real file size) into module, a module fresh from NewModule.
//
// Position entries with the same three channel streams share one module pattern, numbered in
// order of first appearance; samples become module samples 1..31 and ornaments module ornaments
// 1..16 in order of first use; accumulating ornament loops are unrolled and volume slides are
// written out as volumes, line by line.
//
// Returns false when the header or the start of the positions list lies outside the file.
// Damage further in stops cleanly and keeps what fits: the positions end before an entry that
// runs past the file, that has a line count of 0, or that would need an 86th module pattern;
// a channel stream that runs past the file falls silent for the rest of its pattern; a sample
// or ornament whose data runs past the file keeps the entries read so far. CheckModule then
// judges the result.
bool ImportPSC(const uint8_t* image, size_t size, TModule& module);

}  // namespace nebrix
