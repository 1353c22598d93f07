// A player, its playback control and a synthesizer wired together. Without a module the player
// leaves the registers as a test sets them, so each interrupt renders the same register image.
#pragma once

#include <memory>
#include <vector>

#include "chip/synthesizer.h"
#include "model/settings.h"
#include "player/playback.h"
#include "player/player.h"

namespace nebrix {

// Settings with nothing between the levels and the samples: AY, ABC, full volume, no filters.
inline TSettings PlainSettings(int engine, int bits = 16, int channels = 2) {
  TSettings s;
  s.RenderEngine = engine;
  s.SampleBit = bits;
  s.NumberOfChannels = channels;
  s.ChipType = 1;
  s.ChanAllocIndex = 1;
  s.GlobalVolume = 64;
  s.Filtering = false;
  s.DCType = 0;
  return s;
}

struct TSynthRig {
  Player player;
  TPlaybackControl control{player};
  std::unique_ptr<TSynthesizer> synth;

  explicit TSynthRig(const TSettings& settings, int chipClock = 1750000) {
    control.PlayMode = kPlayHeldLine;
    control.NumberOfChips = 1;
    synth = std::make_unique<TSynthesizer>(control, settings);
    synth->SetChipClock(chipClock);
    synth->PrepareAyumi();
    player.ResetRegisters(1);
  }

  // Sets chip 1's mixer and amplitudes through the same notification the player sends.
  void SetLevels(uint8_t mixer, uint8_t a, uint8_t b, uint8_t c) {
    TRegisters& r = player.Registers[1];
    r.Mixer = mixer;
    r.AmplitudeA = a;
    r.AmplitudeB = b;
    r.AmplitudeC = c;
    player.Events->MixerAmplitudeChanged(1);
  }

  std::vector<uint8_t> Render(int samples) {
    std::vector<uint8_t> buf(static_cast<size_t>(samples) * synth->BytesPerSample());
    const int n = synth->FillBuffer(buf.data(), samples);
    buf.resize(static_cast<size_t>(n) * synth->BytesPerSample());
    return buf;
  }
};

inline int16_t Int16At(const std::vector<uint8_t>& b, size_t value) {
  return static_cast<int16_t>(b[2 * value] | (b[2 * value + 1] << 8));
}

}  // namespace nebrix
