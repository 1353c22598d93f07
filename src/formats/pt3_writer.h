// Compiling a module into a ProTracker 3 (PT3) binary image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/module.h"

namespace nebrix {

inline constexpr const char* kPT3SizeLimitMessage =
    "Cannot compile module due to 65536 size limit for PT3-modules. You can save it as text still.";
inline constexpr const char* kPT3OrnamentsMessage =
    "This ZIVU module has ornaments > 15, incompatible with PT3. You can save it as text still.";

struct TPT3CompileResult {
  // The compiled image (its size is the compiled size); empty when the size limit was hit.
  std::vector<uint8_t> image;
  // Empty on success. Any message means the image must not be written: the size-limit message
  // comes with no image, the ornaments message with a complete image in which every ornament above
  // 15 was replaced by 15.
  std::string message;

  bool Ok() const { return message.empty(); }
};

// Compiles the module into a PT3 image of at most 65536 bytes. Only the patterns that the
// positions use are written, renumbered from 0 in the order of their numbers, and only the samples
// and ornaments that the compiled events select. The module is not changed.
//
// The header is the system's own ("Nebrix Tracker II 1.0 module: ") when the module asks for it
// and plays at features level 1; otherwise a ProTracker 3.5, 3.6 or 3.7 header by features level.
// A module with 256 positions keeps them all: the positions count byte then holds 0, and the list
// ends with its end mark as always.
//
// Field values outside the module's ranges (notes, samples, volumes, envelopes, noise) are
// clamped into them, and positions naming anything but a present pattern 0..84 compile as 64
// silent lines.
TPT3CompileResult CompilePT3(const TModule& module);

}  // namespace nebrix
