// The AY container of FXM modules: a "ZXAY" file of the kind "AMAD".
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/fxm_import.h"

namespace nebrix {

// Reads an AY container of the kind "AMAD" (words big-endian; a pointer is a signed word counted
// from its own position): the author, the first song's name, load address, noise mask and
// length (n x m ticks). Places the song's FXM data (from offset 14 of the song data to the end of
// the file, cut at the end of the image) into image, a zero-filled buffer of kFXMImageSize bytes,
// and describes it in source. Texts end at a zero byte (or the end of the file), are trimmed and
// cut to 32 characters; an author pointer outside the file gives an empty author.
//
// False, touching neither image nor source, unless the file begins with "ZXAY" and "AMAD" and
// its song record and the 14-byte head of the song data lie inside the file.
bool ReadAYContainer(const uint8_t* file, size_t fileSize, uint8_t* image, TFXMSource& source);

}  // namespace nebrix
