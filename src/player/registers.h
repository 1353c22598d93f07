// The fourteen AY/YM registers of one chip, as the player computes them each interrupt.
#pragma once

#include <array>
#include <cstdint>

namespace nebrix {

inline constexpr int kMaxChips = 3;
inline constexpr uint8_t kNoNewShape = 255;  // register 13 value: no envelope shape pending

struct TRegisters {
  uint16_t ToneA = 0;
  uint16_t ToneB = 0;
  uint16_t ToneC = 0;
  uint8_t Noise = 0;
  uint8_t Mixer = 0;
  uint8_t AmplitudeA = 0;
  uint8_t AmplitudeB = 0;
  uint8_t AmplitudeC = 0;
  uint16_t Envelope = 0;
  uint8_t EnvShape = 0;

  uint16_t Tone(int channel) const { return channel == 0 ? ToneA : channel == 1 ? ToneB : ToneC; }
  uint8_t Amplitude(int channel) const {
    return channel == 0 ? AmplitudeA : channel == 1 ? AmplitudeB : AmplitudeC;
  }
  uint8_t& AmplitudeRef(int channel) {
    return channel == 0 ? AmplitudeA : channel == 1 ? AmplitudeB : AmplitudeC;
  }

  // Registers 0..13 in register order, tone and envelope periods low byte first.
  std::array<uint8_t, 14> Bytes() const {
    return {static_cast<uint8_t>(ToneA & 0xFF),
            static_cast<uint8_t>(ToneA >> 8),
            static_cast<uint8_t>(ToneB & 0xFF),
            static_cast<uint8_t>(ToneB >> 8),
            static_cast<uint8_t>(ToneC & 0xFF),
            static_cast<uint8_t>(ToneC >> 8),
            Noise,
            Mixer,
            AmplitudeA,
            AmplitudeB,
            AmplitudeC,
            static_cast<uint8_t>(Envelope & 0xFF),
            static_cast<uint8_t>(Envelope >> 8),
            EnvShape};
  }
};

// What the chip emulation must hear from the player beside the register image: a new envelope
// shape restarts the envelope generator, a reset clears the emulation, and mixer and amplitude
// writes refresh the emulation's derived flags. The player calls these on the thread that runs it
// (the filling thread during playback).
class IChipEvents {
 public:
  virtual ~IChipEvents() = default;
  virtual void EnvelopeShapeSet(int chip, uint8_t shape) = 0;
  // Registers were zeroed: clear counters, stop the envelope at level 0, reset any ayumi instance.
  virtual void RegistersReset(int chip) = 0;
  // Mixer or amplitude registers of the chip were written.
  virtual void MixerAmplitudeChanged(int chip) = 0;
};

}  // namespace nebrix
