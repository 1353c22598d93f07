// Player throughput: interrupts per second of PlayModule + ComputeFrame on a dense module.
#include <benchmark/benchmark.h>

#include "player/playback.h"

namespace nebrix {
namespace {

// Every line of every channel carries a note with sample, ornament, volume and a command; the
// samples use tone, noise and envelope with accumulation.
std::unique_ptr<TModule> DenseModule(int variant) {
  auto m = NewModule();
  // The modulo terms below keep the values in range, and variant shifts noise and note so that the
  // modules for the three chips differ.
  m->Speed = 2;
  for (int p = 0; p < 16; ++p) {
    ValidatePattern(*m, p);
    TPattern& pat = *m->Patterns[p];
    pat.Length = 64;
    for (int l = 0; l < 64; ++l) {
      pat.Items[l].Noise = static_cast<uint8_t>((l + variant) % 32);
      pat.Items[l].Envelope = static_cast<uint16_t>(200 + l);
      for (int c = 0; c < 3; ++c) {
        TChannelLine& cell = pat.Items[l].Channel[c];
        cell.Note = static_cast<int8_t>((l * 7 + c * 5 + p + variant) % 96);
        // Samples run from 1 to 8 and ornaments from 1 to 6, the same numbers that are filled in
        // below; widening either range here needs more of them there.
        cell.Sample = static_cast<uint8_t>(1 + (l + c) % 8);
        cell.Ornament = static_cast<uint8_t>(1 + (l + c) % 6);
        cell.Envelope = static_cast<uint8_t>(l % 8 == 0 ? 10 : 0);
        cell.Volume = static_cast<uint8_t>(8 + (l % 8));
        static const uint8_t kCommands[] = {1, 2, 3, 6, 9, 10, 4, 5};
        cell.Command = kCommands[(l + c) % 8];
        cell.Delay = 1;
        cell.Parameter = static_cast<uint8_t>(c == 2 && cell.Command == 6 ? 0x11 : 3);
      }
    }
    m->Positions.Value[p] = p;
  }
  m->Positions.Length = 16;
  for (int s = 1; s <= 8; ++s) {
    ValidateSample(*m, s);
    TSample& smp = *m->Samples[s];
    smp.Length = 32;
    smp.Loop = 8;
    for (int t = 0; t < 32; ++t) {
      TSampleTick& k = smp.Items[t];
      k.ToneOn = true;
      k.NoiseOn = (t + s) % 3 == 0;
      k.EnvelopeOn = t % 2 == 0;
      k.Amplitude = static_cast<uint8_t>(15 - t % 16);
      k.ToneShift = static_cast<int16_t>(t - 16);
      k.ToneAccumulate = t % 4 == 0;
      k.EnvNoiseShift = static_cast<int8_t>(t % 7 - 3);
      k.EnvNoiseAccumulate = t % 5 == 0;
      k.AmplitudeSlide = t % 6 == 0;
      // Ticks 0, 12 and 24 slide up; the other sliding ticks, 6, 18 and 30, have this flag off.
      k.AmplitudeSlideUp = t % 12 == 0;
    }
  }
  for (int o = 1; o <= 6; ++o) {
    ValidateOrnament(*m, o);
    TOrnament& orn = *m->Ornaments[o];
    orn.Length = 12;
    orn.Loop = 0;
    // Offsets stay within -4 and 8; ornament 6 reaches the top at i = 2, where 12 % 13 - 4 = 8.
    for (int i = 0; i < 12; ++i) orn.Items[i] = static_cast<int8_t>((i * o) % 13 - 4);
  }
  return m;
}

void BM_PlayerInterrupts(benchmark::State& state) {
  const int chips = static_cast<int>(state.range(0));
  // Declared before the windows, which are built on raw pointers to these modules, so the modules
  // are destroyed after them.
  std::unique_ptr<TModule> modules[3] = {DenseModule(0), DenseModule(1), DenseModule(2)};
  TPlayTarget windows[3] = {TPlayTarget(modules[0].get()), TPlayTarget(modules[1].get()),
                            TPlayTarget(modules[2].get())};
  if (chips == 2) windows[0].SetPartners(&windows[1]);
  if (chips == 3) windows[0].SetPartners(&windows[1], &windows[2]);
  Player player;
  TPlaybackControl control(player);
  // The song has only 16 * 64 = 1024 lines while the library picks the iteration count, so looping
  // is set before playback is prepared.
  control.SetLoopMode(1);
  control.PrepareFromStart(&windows[0]);
  for (auto _ : state) {
    control.StepAllChips();
    benchmark::DoNotOptimize(player.Registers[1]);
  }
  // One iteration is one interrupt of every chip: report chip interrupts per second.
  state.counters["chip_interrupts"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * chips, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlayerInterrupts)->Arg(1)->Arg(3);

}  // namespace
}  // namespace nebrix
