// nebrix-cli play and devices: a module through the sound card, and the list of output devices.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "model/settings.h"

namespace nebrix::cli {

class PlayCommands {
 public:
  // Adds the `play` and `devices` subcommands to the application.
  explicit PlayCommands(CLI::App& app);

  // Whether one of them was chosen on the command line.
  bool Chosen() const { return *play_ || *devices_; }
  // Runs the chosen one; its exit status.
  int Run(const TSettings& settings);

 private:
  int RunPlay(const TSettings& settings);
  int RunDevices();

  CLI::App* play_;
  CLI::App* devices_;
  std::string file_;
  int position_ = -1;
  int line_ = -1;
  bool pattern_ = false;
  bool loop_ = false;
  int device_ = -1;
  int buffers_ = 3;
  int bufferMs_ = 100;
};

}  // namespace nebrix::cli
