/*
 * Adds the "wav" and "psg" subcommands, whose callbacks do the whole job while the command line is
 * parsed. Each body runs inside Guarded, so an exception from loading or exporting becomes a
 * message on stderr and exit status 1. Both bodies load a ModuleSet, test the output names, then
 * give the exporter pointers into that set, which must therefore live until the export returns.
 * For a WAV the command line's values are laid over the options taken from the settings.
 */
#include "cli/export_commands.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "audio/psg_export.h"
#include "audio/wav_export.h"
#include "cli/module_set.h"

namespace nebrix::cli {

namespace {

// A bar on stderr, redrawn when it grows; for several files the file number goes in front.
class TTerminalProgress : public IExportProgress {
 public:
  explicit TTerminalProgress(int files) : files_(files) {}
  ~TTerminalProgress() override {
    if (drawn_) std::fputc('\n', stderr);
  }
  // Starts the next file: counts it, zeroes the steps and draws at once. A maximum of zero or less
  // becomes 1, since Draw divides by it.
  void SetMax(int max) override {
    max_ = max > 0 ? max : 1;
    value_ = 0;
    ++file_;
    Draw(true);
  }
  void Step() override {
    ++value_;
    Draw(false);
  }
  bool Cancelled() override { return false; }

 private:
  void Draw(bool always) {
    const int width = 40;
    // With a maximum of 1000 one cell stands for 25 steps, so step 500 fills 20 of the 40 cells
    // and shows 50%. A step that fills no new cell returns early and writes nothing. Steps past
    // the maximum stay at 100%.
    const int filled = std::min(value_, max_) * width / max_;
    if (!always && filled == filled_) return;
    filled_ = filled;
    std::string line = "\r";
    if (files_ > 1) line += "file " + std::to_string(file_) + "/" + std::to_string(files_) + " ";
    line += "[" + std::string(filled, '#') + std::string(width - filled, '.') + "] ";
    line += std::to_string(std::min(value_, max_) * 100 / max_) + "%";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    drawn_ = true;
  }

  int files_;
  int file_ = 0;
  int max_ = 1;
  int value_ = 0;
  int filled_ = -1;
  bool drawn_ = false;
};

// For rate, bits, chip and repeats the defaults mean "not given", and RunWav keeps the settings'
// value. Repeats needs -1 for this because 0 is a valid choice.
struct TWavArgs {
  std::string in;
  std::string out;
  int rate = 0;
  int bits = 0;
  bool mono = false;
  std::string chip;
  int repeats = -1;
  std::string positions;
  bool split = false;
};

// Ends the parse with status 1 after printing the message.
[[noreturn]] void Fail(const std::string& message) {
  std::cerr << "nebrix-cli: " << message << "\n";
  throw CLI::RuntimeError(1);
}

TPositionSelection ParsePositions(const std::string& text, const TModule& m) {
  static const std::regex form(R"(\s*(\d+)\s*(?:-\s*(\d+))?\s*)");
  std::smatch match;
  if (!std::regex_match(text, match, form))
    Fail("--positions: expected A or A-B, got \"" + text + "\"");
  TPositionSelection s;
  s.First = std::stoi(match[1]);
  // "4" gives 4-4 and "2-5" gives 2-5; a module of five positions refuses the second, its last
  // position being 4. Digits too large for an int make stoi throw, which Guarded reports.
  s.Last = match[2].matched ? std::stoi(match[2]) : s.First;
  const int last = m.Positions.Length - 1;
  if (s.First > s.Last || s.Last > last)
    Fail("--positions " + text + ": the module has positions 0-" + std::to_string(last));
  return s;
}

// The windows of a loaded set: the first module with the others as its partners.
struct TWindows {
  explicit TWindows(ModuleSet& set) {
    // The targets are built from raw pointers, so the set must outlive them; RunWav declares it
    // first and so destroys it last.
    for (auto& m : set) list.push_back(std::make_unique<TPlayTarget>(m.get()));
    if (list.size() > 1)
      list[0]->SetPartners(list[1].get(), list.size() > 2 ? list[2].get() : nullptr);
  }
  std::vector<std::unique_ptr<TPlayTarget>> list;
};

void RunWav(const TWavArgs& a, const TSettings& settings) {
  ModuleSet set = LoadModuleSet(a.in, settings);
  TWindows windows(set);
  TWavExportOptions o = WavExportOptionsFromSettings(settings);
  if (a.rate) o.SampleRate = a.rate;
  if (a.bits) o.Bits = a.bits;
  if (a.mono) o.Channels = 1;
  if (!a.chip.empty()) o.ChipType = a.chip == "ay" ? kChipAY : kChipYM;
  if (a.repeats >= 0) o.Repeats = a.repeats;
  o.SeparateChannels = a.split;
  if (set[0]->Positions.Length == 0) Fail("\"" + a.in + "\": the module has no positions");
  TSelectionOf selection;
  if (!a.positions.empty()) {
    const TPositionSelection chosen = ParsePositions(a.positions, *set[0]);
    o.SelectedPositions = true;
    IPlayWindow* first = windows.list[0].get();
    // Only the first window gets the chosen range, its partners a default TPositionSelection.
    // Windows are told apart by address, so they must stay in place until ExportWav returns.
    selection = [chosen, first](const IPlayWindow& w) {
      return &w == first ? chosen : TPositionSelection{};
    };
  }
  if (!ExportFileUsable(a.out)) Fail(kFileInUseMessage);

  std::unique_ptr<TTerminalProgress> bar;
  if (::isatty(STDERR_FILENO)) {
    // A split export makes three files per window taking part, so two chips give 6.
    const int files = o.SeparateChannels
                          ? 3 * static_cast<int>(TakingPartWindows(windows.list[0].get()).size())
                          : 1;
    bar = std::make_unique<TTerminalProgress>(files);
  }
  ExportWav(a.out, windows.list[0].get(), o, bar.get(), selection);
}

void RunPsg(const std::string& in, const std::string& out, const TSettings& settings) {
  ModuleSet set = LoadModuleSet(in, settings);
  std::vector<TModule*> modules;
  for (auto& m : set) modules.push_back(m.get());
  // Every name is tested before ExportPSG starts, so one file in use stops the whole set and not
  // just its own part.
  for (const std::string& f : PsgFileNames(out, static_cast<int>(modules.size())))
    if (!ExportFileUsable(f)) Fail(kFileInUseMessage);
  ExportPSG(out, modules);
}

// Runs a command body, turning the engine's errors into the tool's failure.
template <class F>
void Guarded(F&& body) {
  try {
    // CLI::RuntimeError is a std::exception too, so it must be caught first; otherwise a failure
    // already printed by Fail would be printed again.
    body();
  } catch (const CLI::RuntimeError&) {
    throw;
  } catch (const std::exception& e) {
    Fail(e.what());
  }
}

}  // namespace

void RegisterExportCommands(CLI::App& app, const TSettings& settings) {
  // The options write into this object during the parse, after this function has returned; the
  // callback's copy of the pointer keeps it alive.
  auto args = std::make_shared<TWavArgs>();
  auto* wav = app.add_subcommand(
      "wav",
      "Render a module (with its Turbo Sound partners) to a WAV file through the ayumi engine: "
      "the whole positions list, then N repeats from the loop position, or positions A-B");
  wav->add_option("IN", args->in, "Module file")->required();
  wav->add_option("OUT", args->out, "WAV file to write")->required();
  wav->add_option("--rate", args->rate,
                  "Sample rate in Hz (the options offer 22050, 44100, 48000, 88200, 96000, "
                  "192000; default 44100)")
      ->check(CLI::Range(8000, 192000));
  wav->add_option("--bits", args->bits, "Bits per sample (default 16)")
      ->check(CLI::IsMember({16, 24, 32}));
  wav->add_flag("--mono", args->mono, "One channel instead of two");
  wav->add_option("--chip", args->chip, "Chip type (default ym)")
      ->check(CLI::IsMember({"ay", "ym"}, CLI::ignore_case));
  wav->add_option("--repeats", args->repeats, "Loop repeats, 0-10 (default 0)")
      ->check(CLI::Range(0, kMaxExportRepeats));
  wav->add_option("--positions", args->positions,
                  "Only positions A-B of the first module (numbered from 0), repeated as asked");
  wav->add_flag("--split", args->split,
                "One mono file per chip channel: OUT's name with (1), (2), ... before the "
                "extension");
  wav->callback([args, &settings] {
    // The check accepts "AY" as well, but RunWav compares with lower-case "ay".
    for (char& c : args->chip) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Guarded([&] { RunWav(*args, settings); });
  });

  auto files = std::make_shared<std::pair<std::string, std::string>>();
  auto* psg = app.add_subcommand(
      "psg",
      "Write the chip registers of every interrupt of one pass through the positions as a PSG "
      "dump; a Turbo Sound set gives OUT with .1.psg, .2.psg, .3.psg in place of .psg");
  psg->add_option("IN", files->first, "Module file")->required();
  psg->add_option("OUT", files->second, "PSG file to write")->required();
  psg->callback(
      [files, &settings] { Guarded([&] { RunPsg(files->first, files->second, settings); }); });
}

}  // namespace nebrix::cli
