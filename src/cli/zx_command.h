// `nebrix-cli zx IN OUT --format hobeta|hobeta-bare|ay|scl|tap [--address A] [--no-loop]`:
// exports a module, or the first two modules of a Turbo Sound set, for the ZX Spectrum.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "cli/module_set.h"
#include "model/settings.h"

namespace nebrix::cli {

class TZXCommand {
 public:
  explicit TZXCommand(CLI::App& app);
  bool Chosen() const { return command_->parsed(); }
  // Throws on failure with the export's own message.
  int Run(const TSettings& settings) const;

 private:
  CLI::App* command_;
  std::string in_, out_, format_, address_ = "0xC000";
  bool noLoop_ = false;
};

}  // namespace nebrix::cli
