// nebrix-cli's export commands: "wav" (a WAV recording through the ayumi engine) and "psg" (a
// chip register dump), for every module format the loader reads.
#pragma once

#include <CLI/CLI.hpp>

#include "model/settings.h"

namespace nebrix::cli {

// Adds the commands to the application. They run while the command line is parsed; a failure
// is printed to stderr and ends the parse with exit status 1. `settings` must outlive the parse.
void RegisterExportCommands(CLI::App& app, const TSettings& settings);

}  // namespace nebrix::cli
