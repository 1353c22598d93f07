// One second of sound from a busy register set, per render engine and chip count, at 44.1 kHz
// stereo 16-bit on one core: every tone and the noise in the mixer, a fast triangle envelope on
// one channel, different periods. "x_realtime" is the multiple of real time: seconds of sound
// rendered per second of work.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "chip/ayumi.h"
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

// Seconds of sound per second of work, from the rendered seconds and the time taken.
void ReportMultiple(benchmark::State& state, double seconds,
                    std::chrono::steady_clock::duration t) {
  state.counters["x_realtime"] = seconds / std::chrono::duration<double>(t).count();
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
  double seconds = 0;
  std::chrono::steady_clock::duration spent{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(synth->FillBuffer(buffer.data(), rate));
    benchmark::ClobberMemory();
    spent += std::chrono::steady_clock::now() - start;
    seconds += 1;
  }
  state.SetLabel(std::string(kEngineNames[engine]) + (chips > 1 ? ", 3 chips" : ", 1 chip"));
  ReportMultiple(state, seconds, spent);
}

BENCHMARK(RenderOneSecond)
    ->ArgsProduct({{kEngineQuality, kEnginePerformance, kEngineAyumi}, {1, 3}})
    ->Unit(benchmark::kMillisecond);

// The ayumi chip alone, without the synthesizer's bookkeeping: what the WAV export uses, in
// blocks of one 50 Hz interrupt.
void AyumiChipOneSecond(benchmark::State& state) {
  TAyumi ayumi;
  ayumi.Configure(true, 44100, kDCAyumi, 1750000);
  for (int c = 0; c < 3; ++c) ayumi.SetPan(c, (64 + 64 * c) / 255.0, false);
  Player player;
  player.ResetRegisters(1);
  TRegisters& r = player.Registers[1];
  r.ToneA = 254;
  r.ToneB = 130;
  r.ToneC = 52;
  r.Noise = 6;
  r.Mixer = 0x30;
  r.AmplitudeA = 12;
  r.AmplitudeB = 0x10;
  r.AmplitudeC = 15;
  r.Envelope = 9;
  r.EnvShape = 14;
  PushRegisters(ayumi, r);
  std::vector<TStereo> block(882);
  double seconds = 0;
  std::chrono::steady_clock::duration spent{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) ayumi.ProcessBlock(block.data(), 882);
    benchmark::DoNotOptimize(block.data());
    spent += std::chrono::steady_clock::now() - start;
    seconds += 1;
  }
  ReportMultiple(state, seconds, spent);
}

BENCHMARK(AyumiChipOneSecond)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nebrix
