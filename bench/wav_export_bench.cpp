// The WAV export end to end: the demo song with enough loop repeats to last three minutes,
// rendered to a file at 44.1 kHz, 16-bit stereo; as one chip, and as a Turbo Sound set of
// three copies. "x_realtime" is seconds of sound per second of work; "seconds" the length.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include "audio/wav_export.h"
#include "formats/module_loader.h"
#include "player/play_time.h"

namespace nebrix {
namespace {

void ExportThreeMinutes(benchmark::State& state) {
  const int chips = static_cast<int>(state.range(0));
  TLoadOptions load;
  std::vector<std::unique_ptr<TModule>> modules;
  for (int i = 0; i < chips; ++i) {
    auto loaded =
        LoadTrackerModule(std::string(NEBRIX_RESOURCES) + "/demosongs/nebrix-demo.nx2", load);
    modules.push_back(std::move(loaded.modules[0]));
  }
  std::vector<std::unique_ptr<TPlayTarget>> windows;
  for (auto& m : modules) windows.push_back(std::make_unique<TPlayTarget>(m.get()));
  if (chips > 1) windows[0]->SetPartners(windows[1].get(), chips > 2 ? windows[2].get() : nullptr);

  // Repeats from the loop position until the song lasts three minutes.
  const TModule& m = *modules[0];
  int speed = 0;
  const long whole = ModuleLength(m);
  const long pass = whole - PositionStart(m, m.Positions.Loop, speed);
  const double perSecond = m.IntFreq / 1000.0;
  const int repeats = static_cast<int>(std::ceil((180 * perSecond - whole) / pass));

  TWavExportOptions options;
  options.Repeats = repeats;
  const std::string file =
      (std::filesystem::temp_directory_path() / "nebrix_wav_export_bench.wav").string();
  double seconds = 0;
  std::chrono::steady_clock::duration spent{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    ExportWav(file, windows[0].get(), options);
    spent += std::chrono::steady_clock::now() - start;
    seconds += static_cast<double>(std::filesystem::file_size(file) - 44) / (4.0 * 44100);
  }
  std::filesystem::remove(file);
  state.counters["seconds"] = seconds / static_cast<double>(state.iterations());
  state.counters["x_realtime"] = seconds / std::chrono::duration<double>(spent).count();
  state.SetLabel(chips == 1 ? "demo song, 1 chip" : "demo song, 3 chips");
}

BENCHMARK(ExportThreeMinutes)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nebrix
