/*
 * Loads and saves the modules of one file for the commands, turning the loader's and saver's
 * errors into ECliError with a one-line message. Questions that arise during a load are answered
 * through callbacks, which draw on the preferences kept in gPreferences. SetLoadPreferences must
 * therefore be called before LoadModuleSet for the command line's answers to count.
 */
#include "cli/module_set.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "formats/module_loader.h"
#include "formats/module_saver.h"

namespace nebrix::cli {

namespace {

std::string LowerExtension(const std::string& fileName) {
  std::string ext = std::filesystem::path(fileName).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Message boxes end lines with CR LF; a terminal shows them on one line.
std::string OneLine(std::string message) {
  // "a" and "b" on two lines become "a: b". The replacement holds no CR LF, so the search comes to
  // an end.
  for (size_t at; (at = message.find("\r\n")) != std::string::npos;) message.replace(at, 2, ": ");
  return message;
}

bool AskOnTerminal(const std::string& question) {
  std::cerr << question << " [y/N] " << std::flush;
  std::string answer;
  // End of input counts as No, as does an empty line.
  if (!std::getline(std::cin, answer)) return false;
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

TLoadPreferences gPreferences;

// The proposal with the command line's values put over it. A song whose length the proposal
// could not find needs --fxm-ticks.
bool ApplyFXMOptions(const TFXMProposal& proposal, TFXMParams& params) {
  const TLoadPreferences& p = gPreferences;
  if (!proposal.Length && !p.fxmTicks)
    throw ECliError(
        "FXM: no loop was found to propose a length; give the ticks to convert with --fxm-ticks");
  if (p.fxmTicks) params.Length = *p.fxmTicks;
  if (p.fxmLoop) params.LoopTick = *p.fxmLoop;
  if (p.fxmTempo) params.Tempo = *p.fxmTempo;
  if (p.fxmPatternSize) params.PatternSize = *p.fxmPatternSize;
  if (p.fxmTranspose) params.GlobalTranspose = *p.fxmTranspose;
  if (p.fxmNoiseMask) params.NoiseMask = *p.fxmNoiseMask;
  // Checked after the merge, because the values depend on each other: a loop of 500 given on the
  // command line is refused if the proposed length is 400.
  if (!FXMParamsValid(params))
    throw ECliError(
        "FXM: invalid conversion parameters (length 1..2167500, loop below the length, tempo "
        "1..255, pattern size 1..256, transpose -95..95, noise mask 0, 1, 3, 7, 15 or 31)");
  return true;
}

}  // namespace

void SetLoadPreferences(const TLoadPreferences& preferences) {
  gPreferences = preferences;
}

ModuleSet LoadModuleSet(const std::string& fileName, const TSettings& settings) {
  TLoadOptions options;
  options.settings = settings;
  // With kNo, or kAsk without a terminal on standard input, askYesNo is left as TLoadOptions sets
  // it up.
  if (gPreferences.tsImport == TTurboSoundImport::kYes) {
    options.askYesNo = [](const std::string&) { return true; };
  } else if (gPreferences.tsImport == TTurboSoundImport::kAsk && isatty(STDIN_FILENO)) {
    options.askYesNo = AskOnTerminal;
  }
  options.fxmParams = ApplyFXMOptions;
  try {
    return LoadTrackerModule(fileName, options).modules;
  } catch (const ELoadError& e) {
    throw ECliError(e.Caption() + ": " + OneLine(e.what()));
  }
}

void SaveModuleSet(const std::string& fileName, const ModuleSet& modules) {
  const std::string ext = LowerExtension(fileName);
  if (ext != ".nx2" && ext != ".txt" && ext != ".pt3")
    throw ECliError("Cannot write \"" + fileName + "\": the output must be .nx2 or .pt3");
  std::vector<const TModule*> set;
  for (const auto& m : modules) set.push_back(m.get());
  try {
    // The last argument is false for .pt3 and true for the other two extensions.
    SaveModules(fileName, set, ext != ".pt3");
  } catch (const ESaveError& e) {
    throw ECliError(e.Caption() + ": " + OneLine(e.what()));
  }
}

}  // namespace nebrix::cli
