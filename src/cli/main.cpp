// nebrix-cli: the engine of Nebrix Tracker II on the command line.
#include <CLI/CLI.hpp>
#include <iostream>

#include "cli/module_info.h"
#include "cli/module_set.h"
#include "player/register_trace.h"

namespace {

using nebrix::cli::ModuleSet;

ModuleSet Load(const std::string& file, const nebrix::TSettings& settings) {
  return nebrix::cli::LoadModuleSet(file, settings);
}

int RunInfo(const std::string& file, const nebrix::TSettings& settings) {
  ModuleSet set = Load(file, settings);
  for (size_t i = 0; i < set.size(); ++i) {
    // A single module gets no heading. A set of two prints "Module 1 of 2 (chip 1)", then a blank
    // line before the second heading.
    if (set.size() > 1)
      std::cout << (i ? "\n" : "") << "Module " << i + 1 << " of " << set.size() << " (chip "
                << i + 1 << ")\n";
    nebrix::cli::WriteModuleInfo(std::cout, *set[i]);
  }
  return 0;
}

int RunRegs(const std::string& file, long frames, int loops, const nebrix::TSettings& settings) {
  ModuleSet set = Load(file, settings);
  // The trace takes plain pointers; the set keeps ownership and has to stay alive until the trace
  // is written.
  std::vector<nebrix::TModule*> modules;
  for (auto& m : set) modules.push_back(m.get());
  nebrix::TRegisterTraceOptions options;
  options.maxFrames = frames;
  options.loops = loops;
  nebrix::WriteRegisterTrace(std::cout, modules, options);
  return 0;
}

int RunConvert(const std::string& in, const std::string& out, const nebrix::TSettings& settings) {
  ModuleSet set = Load(in, settings);
  nebrix::cli::SaveModuleSet(out, set);
  return 0;
}

}  // namespace

// Declares the options, parses, stores the load preferences, then runs the chosen command.
// Exceptions from a command end as one line on stderr and status 1.
int main(int argc, char** argv) {
  CLI::App app{"nebrix-cli: Nebrix Tracker II modules on the command line"};
  // Exactly one subcommand must be given, which is why info, regs and convert can share the
  // variable `file` below.
  app.require_subcommand(1);
  // Lets the global options also stand after the subcommand, as in "info song.pt3 --ts-import
  // yes".
  app.fallthrough();
  nebrix::TSettings settings;
  std::string tsImport = "ask";
  app.add_option("--ts-import", tsImport,
                 "Answer to \"may contain Turbo Sound data\" for ProTracker 3.6 files: yes, no, "
                 "or ask (on a terminal; otherwise no)")
      ->check(CLI::IsMember({"yes", "no", "ask"}));
  // The FXM fields are optionals: one that is not given stays empty, and ApplyFXMOptions then
  // keeps the proposed value.
  nebrix::cli::TLoadPreferences prefs;
  app.add_option("--fxm-ticks", prefs.fxmTicks, "FXM: interrupts to convert (default: proposed)");
  app.add_option("--fxm-loop", prefs.fxmLoop, "FXM: loop interrupt (default: proposed)");
  app.add_option("--fxm-tempo", prefs.fxmTempo, "FXM: initial tempo (default: proposed)");
  app.add_option("--fxm-pattern-size", prefs.fxmPatternSize, "FXM: lines per pattern (64)");
  app.add_option("--fxm-transpose", prefs.fxmTranspose, "FXM: global transpose (proposed)");
  app.add_option("--fxm-noise-mask", prefs.fxmNoiseMask, "FXM: noise mask (proposed)");

  std::string file;
  auto* info = app.add_subcommand("info", "Print what a module file holds, one block per module");
  info->add_option("FILE", file, "Module file")->required();

  // -1 means that no limit was given; the check below refuses negative numbers, so a user cannot
  // enter it.
  long frames = -1;
  int loops = 0;
  auto* regs = app.add_subcommand(
      "regs",
      "Print the chip registers of every interrupt: registers 0..13 in hex, one line per "
      "interrupt, Turbo Sound chips side by side; register 13 is FF unless a shape was set. "
      "Stops where the first chip's positions list runs out");
  regs->add_option("FILE", file, "Module file")->required();
  regs->add_option("--frames", frames, "Stop after N interrupts")->check(CLI::NonNegativeNumber);
  regs->add_option("--loops", loops, "Go on for N more passes through the positions list")
      ->check(CLI::NonNegativeNumber);

  std::string out;
  auto* convert =
      app.add_subcommand("convert", "Convert a module file of any readable format to .nx2 or .pt3");
  convert->add_option("IN", file, "Module file to read")->required();
  convert->add_option("OUT", out, "File to write; the extension picks the format")->required();

  // On a parse error or a help request this macro returns from main with CLI11's exit code, so
  // nothing below runs.
  CLI11_PARSE(app, argc, argv);
  prefs.tsImport = tsImport == "yes"  ? nebrix::cli::TTurboSoundImport::kYes
                   : tsImport == "no" ? nebrix::cli::TTurboSoundImport::kNo
                                      : nebrix::cli::TTurboSoundImport::kAsk;
  // Has to come before the commands run, because LoadModuleSet reads the stored preferences and
  // takes no such argument.
  nebrix::cli::SetLoadPreferences(prefs);
  try {
    // A subcommand converts to true when it was found on the command line.
    if (*info) return RunInfo(file, settings);
    if (*regs) return RunRegs(file, frames, loops, settings);
    if (*convert) return RunConvert(file, out, settings);
  } catch (const std::exception& e) {
    std::cerr << "nebrix-cli: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
