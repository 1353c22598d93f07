// Reading and writing the modules of one file (one module, or a Turbo Sound set of two or three).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/module.h"
#include "model/settings.h"

namespace nebrix::cli {

// A load or save that failed; the message is the loader's or writer's own text.
class ECliError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using ModuleSet = std::vector<std::unique_ptr<TModule>>;

// How the question whether a ProTracker 3.6 file holds a Turbo Sound pair is answered.
enum class TTurboSoundImport { kNo, kYes, kAsk };

// kAsk asks on the terminal when standard input is one, else answers No.
ModuleSet LoadModuleSet(const std::string& fileName, const TSettings& settings,
                        TTurboSoundImport tsImport = TTurboSoundImport::kAsk);
void SaveModuleSet(const std::string& fileName, const ModuleSet& modules);

}  // namespace nebrix::cli
