/*
 * Plays a module through the sound card and lists the output devices. RunPlay checks the starting
 * place, builds the player, synthesizer and output, starts playback, then polls every 20 ms until
 * the output finishes or a signal arrives. Signals and the output's callbacks only leave flags and
 * texts behind; printing and stopping are done by the polling loop's side. Warnings that come in
 * during playback are held back until it ends, when they also decide the exit status.
 */
#include "cli/play_commands.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/audio_device.h"
#include "audio/play_commands.h"
#include "audio/sound_output.h"
#include "chip/synthesizer.h"
#include "cli/module_set.h"
#include "player/play_time.h"

namespace nebrix::cli {

namespace {

// Atomic because the signal handler writes it while the loop in RunPlay reads it; the handler does
// nothing else, since little else is allowed there.
std::atomic<bool> interrupted{false};

extern "C" void OnInterrupt(int) {
  interrupted = true;
}

// Collects the output's news for the main loop, which polls it.
class Listener : public ISoundOutputListener {
 public:
  void OutputFinished() override { finished = true; }
  void ShowWarning(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    warnings_.push_back(text);
  }
  std::vector<std::string> TakeWarnings() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The result is moved out while the lock is still held, and the move leaves warnings_ empty,
    // so each warning is handed out once.
    return std::move(warnings_);
  }
  std::atomic<bool> finished{false};

 private:
  std::mutex mutex_;
  std::vector<std::string> warnings_;
};

std::string Clock(long interrupts, int intFreq) {
  // intFreq is in thousandths of a hertz: 615 interrupts at 50000 make 123 tenths, shown as
  // 0:12.3.
  const long tenths = intFreq > 0 ? interrupts * 10000 / intFreq : 0;
  return fmt::format("{}:{:02}.{}", tenths / 600, tenths / 10 % 60, tenths % 10);
}

// "position 3  pattern 5  line 26  0:12.3 / 1:40.0" for chip 1, the others' place after it.
std::string StatusLine(const TSoundOutput& output, const ModuleSet& set) {
  std::string text;
  for (size_t chip = 1; chip <= set.size(); ++chip) {
    uint32_t packed;
    // A chip with no heard position yet ends the line early; for chip 1 the text is then empty and
    // the caller prints nothing.
    if (!output.HeardPosition(static_cast<int>(chip), packed)) return text;
    const int position = static_cast<int>(packed & 511);
    const int pattern = static_cast<int>((packed >> 9) & 255);
    const int line = static_cast<int>((packed >> 17) & 511);
    if (chip == 1) {
      const TModule& m = *set[0];
      int speed = m.Speed;
      // The time heard is the start of the position plus the line's offset within it, both counted
      // in interrupts.
      long at = PositionStart(m, position, speed);
      at += LineOffset(m, position, speed, line);
      text = fmt::format("position {}  pattern {}  line {}  {} / {}", position, pattern, line,
                         Clock(at, m.IntFreq), Clock(ModuleLength(m), m.IntFreq));
    } else {
      text +=
          fmt::format("  | chip {}: position {} pattern {} line {}", chip, position, pattern, line);
    }
  }
  return text;
}

// Returns whether anything was printed, which RunPlay turns into its exit status.
bool ReportWarnings(Listener& listener) {
  bool any = false;
  for (const std::string& w : listener.TakeWarnings()) {
    std::cerr << "nebrix-cli: " << w << "\n";
    any = true;
  }
  return any;
}

}  // namespace

// The options are bound to members, so this object must stay where it is from here until the parse
// is over.
PlayCommands::PlayCommands(CLI::App& app) {
  play_ = app.add_subcommand(
      "play",
      "Play a module through the sound card, showing the position, pattern, line and time being "
      "heard; Ctrl+C stops");
  play_->add_option("FILE", file_, "Module file")->required();
  play_->add_option("--position", position_, "Start at this position (from 0)")
      ->check(CLI::NonNegativeNumber);
  play_->add_option("--line", line_, "Start at this line of the position's pattern (from 0)")
      ->check(CLI::NonNegativeNumber);
  play_->add_flag("--pattern", pattern_, "Play only the pattern, over and over when looping");
  play_->add_flag("--loop", loop_, "At the end go on at the loop position");
  play_->add_option("--device", device_, "Output device number (see devices); -1 the default")
      ->check(CLI::Range(-1, 1 << 16));
  play_->add_option("--buffers", buffers_, "Buffers in the ring")->check(CLI::Range(2, 10));
  play_->add_option("--buffer-ms", bufferMs_, "Length of one buffer in milliseconds")
      ->check(CLI::Range(5, 2000));
  devices_ = app.add_subcommand("devices", "List the sound output devices and their numbers");
}

int PlayCommands::Run(const TSettings& settings) {
  return *devices_ ? RunDevices() : RunPlay(settings);
}

int PlayCommands::RunDevices() {
  for (const TOutputDevice& d : ListOutputDevices())
    std::cout << fmt::format("{:>3}  {}\n", d.Number, d.Name);
  return 0;
}

int PlayCommands::RunPlay(const TSettings& base) {
  ModuleSet set = LoadModuleSet(file_, base);
  const TModule& first = *set[0];
  if (first.Positions.Length == 0) throw ECliError("The module has no positions to play.");
  const int position = position_ < 0 ? 0 : position_;
  if (position >= first.Positions.Length)
    throw ECliError(fmt::format("Position {} is past the end ({} positions).", position,
                                first.Positions.Length));
  const int patternNumber = first.Positions.Value[position];
  const TPattern* pattern = patternNumber >= 0 && patternNumber < kMaxPatterns
                                ? first.Patterns[patternNumber].get()
                                : nullptr;
  const int line = line_ < 0 ? 0 : line_;
  if (line > 0 && (!pattern || line >= pattern->Length))
    throw ECliError(fmt::format("Line {} is past the end of pattern {} ({} lines).", line,
                                patternNumber, pattern ? pattern->Length : 0));

  // The device and buffer options go into a copy, filled before the synthesizer and the output are
  // constructed from it.
  TSettings settings = base;
  settings.WODevice = device_;
  settings.NumberOfBuffers = buffers_;
  settings.BufLen_ms = bufferMs_;
  Player player;
  TPlaybackControl control(player);
  TSynthesizer synth(control, settings);
  TSoundOutput output(control, synth, settings);
  TPlayCommands commands(control, synth, output);
  Listener listener;
  output.SetListener(&listener);
  commands.SetLoopMode(loop_ ? 1 : 0);

  std::vector<std::unique_ptr<TPlayTarget>> windows;
  for (auto& m : set) windows.push_back(std::make_unique<TPlayTarget>(m.get()));
  if (windows.size() > 1)
    windows[0]->SetPartners(windows[1].get(), windows.size() > 2 ? windows[2].get() : nullptr);
  TPlayTarget& w = *windows[0];
  w.SetCursor(position, line);

  // Cleared before the handlers are installed; the other way round, a Ctrl+C arriving in between
  // would be lost.
  interrupted = false;
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  const bool fromCursor = position_ >= 0 || line_ >= 0;
  if (pattern_ && line_ >= 0)
    commands.PlayPatternFromLine(&w);
  else if (pattern_)
    commands.PlayPatternFromStart(&w);
  else if (fromCursor)
    commands.PlayFromLine(&w);
  else
    commands.PlayFromStart(&w);
  // Playback did not start, so the reasons collected by the listener are printed now and the loop
  // is skipped.
  if (!output.IsPlaying()) {
    ReportWarnings(listener);
    return 1;
  }

  const bool terminal = isatty(STDOUT_FILENO) != 0;
  std::string shown;
  while (!interrupted && !listener.finished) {
    const std::string status = StatusLine(output, set);
    // Printed only when it changes. On a terminal the line is overwritten, and the escape sequence
    // erases what is left of a longer one; elsewhere each status gets its own line.
    if (!status.empty() && status != shown) {
      if (terminal)
        std::cout << "\r" << status << "\033[K" << std::flush;
      else
        std::cout << status << std::endl;
      shown = status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (terminal && !shown.empty()) std::cout << "\n";
  // After a signal the output may still be playing and has to be stopped; otherwise it has
  // reported its own end, which is handed on to the commands.
  if (interrupted)
    commands.Stop();
  else
    commands.HandleOutputFinished({&w});
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  return ReportWarnings(listener) ? 1 : 0;
}

}  // namespace nebrix::cli
