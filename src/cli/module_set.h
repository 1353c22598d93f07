// Reading and writing the modules of one file (one module, or a Turbo Sound set of two or three).
#pragma once

#include <memory>
#include <optional>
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

// The command line's answers to the loaders' questions, shared by every command.
struct TLoadPreferences {
  // kAsk asks on the terminal when standard input is one, else answers No.
  TTurboSoundImport tsImport = TTurboSoundImport::kAsk;
  // FXM conversion parameters given on the command line; the proposal fills the rest.
  std::optional<int> fxmTicks, fxmLoop, fxmTempo, fxmPatternSize, fxmTranspose, fxmNoiseMask;
};

// Set once by main from the global options.
void SetLoadPreferences(const TLoadPreferences& preferences);

ModuleSet LoadModuleSet(const std::string& fileName, const TSettings& settings);
void SaveModuleSet(const std::string& fileName, const ModuleSet& modules);

}  // namespace nebrix::cli
