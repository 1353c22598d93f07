// One second of sound from a busy register set, per render engine and chip count: every tone
// and the noise in the mixer, a fast triangle envelope on one channel, different periods.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "chip/synthesizer.h"
#include "player/playback.h"
#include "player/player.h"

namespace nebrix {
namespace {

void BusyRegisters(Player& player, int chips) {
  for (int chip = 1; chip <= chips; ++chip) {
    TRegisters& r = player.Registers[chip];
    r.ToneA = static_cast<uint16_t>(253 + chip);
    r.ToneB = static_cast<uint16_t>(127 + 3 * chip);
    r.ToneC = static_cast<uint16_t>(51 + chip);
    r.Noise = static_cast<uint8_t>(5 + chip);
    r.Mixer = 0x30;  // all tones, noise on A
    r.AmplitudeA = 12;
    r.AmplitudeB = 0x10;
    r.AmplitudeC = 15;
    r.Envelope = 9;
    player.SetEnvelopeShape(chip, 14);
    player.Events->MixerAmplitudeChanged(chip);
  }
}

void RenderOneSecond(benchmark::State& state) {
  const int engine = static_cast<int>(state.range(0));
  const int chips = static_cast<int>(state.range(1));
  Player player;
  TPlaybackControl control(player);
  control.PlayMode = kPlayHeldLine;  // no module: the registers stay as set
  control.NumberOfChips = chips;
  TSettings settings;
  settings.RenderEngine = engine;
  settings.Filtering = true;
  settings.FilterQ = 64;
  auto synth = std::make_unique<TSynthesizer>(control, settings);
  for (int chip = 1; chip <= chips; ++chip) player.ResetRegisters(chip);
  BusyRegisters(player, chips);

  const int rate = synth->SampleRate();
  std::vector<uint8_t> buffer(static_cast<size_t>(rate) * synth->BytesPerSample());
  for (auto _ : state) {
    benchmark::DoNotOptimize(synth->FillBuffer(buffer.data(), rate));
    benchmark::ClobberMemory();
  }
  state.SetLabel(kEngineNames[engine]);
  state.counters["x_realtime"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(RenderOneSecond)
    ->ArgsProduct({{kEngineQuality, kEnginePerformance, kEngineAyumi}, {1, 3}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nebrix
