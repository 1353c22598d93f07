// Latency of a note: from RestartPlayingLine to the first sound at the sink, on a private
// PulseAudio server with a null sink whose monitor is recorded. The recorder dates a sample by
// the arrival of its block, a little after the sink played it, so the figures are upper bounds.
// "open": the device is still open from the previous note (held, as after a key release);
// "closed": every note opens the device. first_ms: the first note of the program, which also
// starts the sound library.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>

#include "../tests/support/pulse_server.h"
#include "audio/play_commands.h"
#include "audio/sound_output.h"
#include "chip/synthesizer.h"

namespace nebrix {
namespace {

using namespace std::chrono_literals;
using test_support::SteadyClock;

struct TSoundSetup {
  std::unique_ptr<test_support::TPulseServer> server;
  test_support::TSinkRecorder recorder;
  std::string why;
  bool ok = false;

  TSoundSetup() {
    server = test_support::TPulseServer::Start(why);
    ok = server && recorder.Start(why);
  }
};

TSoundSetup& Sound() {
  static TSoundSetup setup;
  return setup;
}

std::unique_ptr<TModule> NoteModule() {
  auto m = NewModule();
  m->Positions.Length = 1;
  ValidatePattern(*m, 0);
  m->Patterns[0]->Items[0].Channel[0].Note = 36;
  m->Patterns[0]->Items[0].Channel[0].Sample = 1;
  m->Patterns[0]->Items[0].Channel[0].Volume = 15;
  ValidateSample(*m, 1);
  m->Samples[1]->Items[0].Amplitude = 15;
  m->Samples[1]->Items[0].ToneOn = true;
  return m;
}

bool Silent(const std::vector<int16_t>& s, size_t from) {
  for (size_t i = from * 2; i < s.size(); ++i)
    if (s[i] != 0) return false;
  return true;
}

void BM_NoteLatency(benchmark::State& state) {
  TSoundSetup& sound = Sound();
  if (!sound.ok) {
    state.SkipWithError(("no sound server: " + sound.why).c_str());
    return;
  }
  const bool keepOpen = state.range(2) != 0;
  TSettings s;
  s.SampleRate = test_support::kSinkRate;
  s.WODevice = -1;
  s.NumberOfBuffers = static_cast<int>(state.range(0));
  s.BufLen_ms = static_cast<int>(state.range(1));
  Player player;
  TPlaybackControl control(player);
  TSynthesizer synth(control, s);
  TSoundOutput output(control, synth, s);
  TPlayCommands commands(control, synth, output);
  auto module = NoteModule();
  TPlayTarget window(module.get());

  // One note: the time to its first sound at the sink, or a negative value when none came.
  auto note = [&]() {
    const size_t from = sound.recorder.Frames();
    const auto started = SteadyClock::now();
    commands.RestartPlayingLine(&window, 0);
    const auto deadline = started + 2s;
    while (SteadyClock::now() < deadline) {
      std::this_thread::sleep_for(200us);
      const std::vector<int16_t> heard = sound.recorder.Samples();
      for (size_t f = from; f * 2 + 1 < heard.size(); ++f)
        if (heard[f * 2] != 0 || heard[f * 2 + 1] != 0)
          return std::chrono::duration<double>(sound.recorder.TimeOf(f) - started).count();
    }
    return -1.0;
  };
  // The key is released (or, "closed", the sound stopped); then 50 ms of silence at the sink.
  auto release = [&]() {
    std::this_thread::sleep_for(60ms);
    if (keepOpen)
      commands.ReleaseLine();
    else
      commands.Stop();
    const size_t released = sound.recorder.Frames();
    while (true) {
      const std::vector<int16_t> heard = sound.recorder.Samples();
      if (heard.size() / 2 > released + 4800 && Silent(heard, heard.size() / 2 - 2400)) break;
      std::this_thread::sleep_for(20ms);
    }
  };

  // The first note also starts the sound library and opens the device.
  const double first = note();
  release();
  double worst = 0;
  for (auto _ : state) {
    const double latency = note();
    if (latency < 0) {
      state.SkipWithError("nothing was heard");
      break;
    }
    state.SetIterationTime(latency);
    worst = std::max(worst, latency);
    release();
  }
  commands.Stop();
  state.counters["first_ms"] = first * 1000;
  state.counters["worst_ms"] = worst * 1000;
  state.counters["device_ms"] = output.DeviceLatency() * 1000;
}

// buffers, milliseconds per buffer, device kept open
BENCHMARK(BM_NoteLatency)
    ->ArgNames({"buffers", "ms", "open"})
    ->Args({2, 5, 1})
    ->Args({3, 5, 1})
    ->Args({4, 5, 1})
    ->Args({2, 10, 1})
    ->Args({3, 10, 1})
    ->Args({2, 20, 1})
    ->Args({4, 20, 1})
    ->Args({3, 100, 1})
    ->Args({3, 10, 0})
    ->Args({3, 100, 0})
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nebrix
