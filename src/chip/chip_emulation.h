// Tone, noise and envelope generators of one AY/YM chip for the tick-based render engines.
// A tick is eight chip clock cycles. The quality engine runs every tick (Tick); the performance
// engine jumps from one output sample to the next (AdvanceSample).
#pragma once

#include <array>
#include <cstdint>

#include "player/registers.h"

namespace nebrix {

struct TChipEmulation;
using TEnvStep = void (*)(TChipEmulation&);

struct TChipEmulation {
  bool EnvActive = false;  // the shape still moves (shapes 10 and 14: its direction)
  int32_t EnvLevel = 0;    // 0..31; 32 or -1 after a shape is set, before its first step
  std::array<uint32_t, 3> ToneCounter{};  // 16.16, integer part counts ticks
  uint32_t NoiseCounter = 0;              // 16.16
  uint64_t EnvCounter = 0;                // 32.32
  std::array<int32_t, 3> ToneOut{};       // square-wave outputs, 0 or 1
  uint32_t NoiseSeed = 65535;             // 17-bit shift register; bit 16 is the output
  TEnvStep EnvStep = nullptr;
  std::array<bool, 3> MixTone{};
  std::array<bool, 3> MixNoise{};
  std::array<bool, 3> FixedLevel{};

  TChipEmulation();

  int NoiseOut() const { return static_cast<int>((NoiseSeed >> 16) & 1); }
  // Whether channel c's output bit is up: tone (or 1 when the tone is off), gated by the noise.
  int ChannelOut(int c) const {
    int out = MixTone[c] ? ToneOut[c] : 1;
    if (MixNoise[c]) out &= NoiseOut();
    return out;
  }
};

// The step routine of envelope shape 0..15.
TEnvStep EnvelopeStepRoutine(int shape);

// Restarts the envelope at the start of the shape; a shape above 15 keeps the step routine.
void SetEnvelopeShape(TChipEmulation& e, uint8_t shape);
// Refreshes the tone/noise enables and the fixed-level flags from the mixer and amplitudes.
void SetMixerAmplitudes(TChipEmulation& e, const TRegisters& regs);
// Clears the generators after the registers were zeroed: envelope stopped at level 0.
void ResetEmulation(TChipEmulation& e);

inline void StepNoise(TChipEmulation& e) {
  const uint32_t bit = ((e.NoiseSeed >> 16) ^ (e.NoiseSeed >> 13)) & 1;
  e.NoiseSeed = (((e.NoiseSeed << 1) & 0x1FFFF) + 1) ^ bit;
}

inline constexpr uint32_t kIntOne16 = 1u << 16;
inline constexpr uint64_t kIntOne32 = uint64_t{1} << 32;

// One tick of the chip.
inline void Tick(TChipEmulation& e, const TRegisters& regs) {
  for (int c = 0; c < 3; ++c) {
    e.ToneCounter[c] += kIntOne16;
    if ((e.ToneCounter[c] >> 16) >= (regs.Tone(c) & 0x0FFFu)) {
      e.ToneCounter[c] &= 0xFFFF;
      e.ToneOut[c] ^= 1;
    }
  }
  e.NoiseCounter += kIntOne16;
  const uint32_t n = e.NoiseCounter >> 16;
  if ((n & 1) == 0 && n >= 2u * (regs.Noise & 31u)) {
    e.NoiseCounter &= 0xFFFF;
    StepNoise(e);
  }
  if ((e.EnvCounter >> 32) == 0) e.EnvStep(e);
  e.EnvCounter += kIntOne32;
  if ((e.EnvCounter >> 32) >= regs.Envelope) e.EnvCounter &= 0xFFFFFFFFu;
}

// Moves the generators on by one output sample of s ticks (16.16).
void AdvanceSample(TChipEmulation& e, const TRegisters& regs, uint32_t s);

}  // namespace nebrix
