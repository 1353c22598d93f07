/*
 * Exports one module, or the first two of a set, in a ZX Spectrum format. Run loads the set,
 * compiles the modules, fits the start address to their sizes and only then writes the file. The
 * address text is parsed after the compilation, so a bad module is reported before a bad address.
 * Export errors are rethrown as ECliError.
 */
#include "cli/zx_command.h"

#include <fmt/format.h>

#include <iostream>
#include <map>

#include "export/zx_export.h"

namespace nebrix::cli {

namespace {

// The names must match the list in the --format check, because Run looks them up with at(), which
// throws on an unknown one.
const std::map<std::string, TZXFormat> kFormats = {{"hobeta", TZXFormat::kHobeta},
                                                   {"hobeta-bare", TZXFormat::kHobetaBare},
                                                   {"ay", TZXFormat::kAY},
                                                   {"scl", TZXFormat::kSCL},
                                                   {"tap", TZXFormat::kTAP}};

// "0xC000", "#C000", "C000h" or decimal "49152".
int ParseAddress(std::string s) {
  int base = 10;
  // The length tests keep a bare "0x", "#" or "h" from being stripped to nothing; such text fails
  // as decimal instead.
  if (s.size() > 2 && (s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0)) {
    s = s.substr(2);
    base = 16;
  } else if (s.size() > 1 && (s[0] == '#' || s[0] == '$')) {
    s = s.substr(1);
    base = 16;
  } else if (s.size() > 1 && (s.back() == 'h' || s.back() == 'H')) {
    s.pop_back();
    base = 16;
  }
  size_t used = 0;
  // Starts at -1 so that empty text is refused as well: there `used` and the size are both 0 and
  // would agree.
  long v = -1;
  try {
    v = std::stol(s, &used, base);
  } catch (const std::exception&) {
    used = 0;
  }
  // The whole text must be used up, so "12z" fails although stol reads 12 from it. "C000h" gives
  // 49152.
  if (used != s.size() || v < 0 || v > 65535)
    throw ECliError("The compile address must be a number from 0 to 65535 (0xFFFF).");
  return static_cast<int>(v);
}

}  // namespace

TZXCommand::TZXCommand(CLI::App& app) {
  command_ = app.add_subcommand(
      "zx",
      "Export for the ZX Spectrum with the Z80 player: Hobeta with or without the player, an AY "
      "file, an SCL disk or a TAP tape (a Turbo Sound set exports its first two modules)");
  command_->add_option("IN", in_, "Module file to read")->required();
  command_->add_option("OUT", out_, "File to write")->required();
  command_->add_option("--format", format_, "hobeta, hobeta-bare, ay, scl or tap")
      ->required()
      ->check(CLI::IsMember({"hobeta", "hobeta-bare", "ay", "scl", "tap"}));
  command_->add_option("--address", address_,
                       "Compile address of the player (default 0xC000); lowered when the "
                       "player and modules would pass 65535");
  command_->add_flag("--no-loop", noLoop_, "Stop at the end of the module instead of looping");
}

int TZXCommand::Run(const TSettings& settings) const {
  ModuleSet set = LoadModuleSet(in_, settings);
  TZXExportOptions options;
  options.format = kFormats.at(format_);
  options.disableLoop = noLoop_;
  TZXExportInput input;
  try {
    input = CompileZXModules(*set[0], set.size() > 1 ? set[1].get() : nullptr, out_);
  } catch (const EZXExport& e) {
    throw ECliError(in_ + ": " + e.what());
  }

  const int wanted = ParseAddress(address_);
  // The sizes are known only after compiling. A second size of -1 means that there is no second
  // module.
  const TZXStat stat =
      ShowZXStat(wanted, ZXFormatHasPlayer(options.format), ZXPlayer(input.TwoChips()),
                 static_cast<int>(input.module1.size()),
                 input.TwoChips() ? static_cast<int>(input.module2.size()) : -1);
  if (stat.start != wanted)
    std::cerr << fmt::format("Compile address lowered to {:04X} so that everything fits.\n",
                             stat.start);
  // The export takes the fitted address, which may be lower than the one asked for.
  options.start = static_cast<uint16_t>(stat.start);
  try {
    ExportZX(input, options);
  } catch (const EZXExport& e) {
    throw ECliError(e.Caption() + ": " + e.what());
  }
  return 0;
}

}  // namespace nebrix::cli
