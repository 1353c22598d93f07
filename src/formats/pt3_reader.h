// Reading ProTracker 3 (PT3) binary modules, including the single-file Turbo Sound pair forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "model/module.h"
#include "model/settings.h"

namespace nebrix {

// The largest PT3 image: the loaders' module buffer.
inline constexpr size_t kPT3MaxImageSize = 65536;
inline constexpr size_t kPT3HeaderSize = 201;

// Asked when a ProTracker 3.6 image looks as if it held a Turbo Sound pair.
inline constexpr const char* kPT3TurboSoundQuestion =
    "This PT 3.6 module may contain Turbo Sound data. Try to import?";

// Puts a Yes/No question to the user; true means Yes. The GUI shows a question box, the CLI
// answers from its options.
using TAskYesNo = std::function<bool(const std::string& question)>;

// Fills `module` (a fresh NewModule record) from the PT3 image of `size` bytes (the real file
// size; anything above 65536 is ignored, and `image` must hold at least min(size, 65536) bytes).
// When the image holds a Turbo Sound pair, `second` receives the second chip's module; otherwise
// it is reset. The features level and the header choice are taken from the header when the
// settings' DetectFeaturesLevel and DetectModuleHeader ask for it. `askYesNo` answers the
// Turbo Sound question of ProTracker 3.6 images; without it the answer is No.
//
// Header fields are taken as they are (the loader's module check judges them); the few cell
// values the model cannot hold are brought into range (a doubled sample number keeps its low five
// bits, a command delay above 15 becomes 15). Only the patterns the positions use are decoded, each
// once; a pair's tempo commands are shared between the two modules. The load fails
// (returns false, `second` reset, `module` partly filled) only when a read would fall outside the
// image: a truncated header, a positions list without its end mark, an offset pointing outside,
// or an event stream that runs off the end.
bool LoadPT3(const uint8_t* image, size_t size, TModule& module, std::unique_ptr<TModule>& second,
             const TSettings& settings, const TAskYesNo& askYesNo = {});

}  // namespace nebrix
