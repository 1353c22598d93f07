#include "chip/chip_emulation.h"

namespace nebrix {

namespace {

// Shapes 0..3 and 9: fall to 0 and stay.
void StepDecayHold0(TChipEmulation& e) {
  if (!e.EnvActive) return;
  if (e.EnvLevel == 1) e.EnvActive = false;
  --e.EnvLevel;
}

// Shapes 4..7 and 15: rise to 31, then drop to 0 and stay.
void StepAttackHold0(TChipEmulation& e) {
  if (!e.EnvActive) return;
  if (e.EnvLevel == 31) {
    e.EnvActive = false;
    e.EnvLevel = 0;
  } else {
    ++e.EnvLevel;
  }
}

// Shape 8: falling saw.
void StepSawDown(TChipEmulation& e) {
  e.EnvLevel = (e.EnvLevel - 1) & 31;
}

// Shape 10: triangle starting downwards; each end level lasts two steps.
void StepTriangleDown(TChipEmulation& e) {
  if (e.EnvActive) {
    if (--e.EnvLevel < 0) {
      e.EnvActive = false;
      e.EnvLevel = 0;
    }
  } else if (e.EnvLevel == 31) {
    e.EnvActive = true;
  } else {
    ++e.EnvLevel;
  }
}

// Shape 11: fall to 0, then jump to 31 and stay.
void StepDecayHold31(TChipEmulation& e) {
  if (!e.EnvActive) return;
  if (--e.EnvLevel < 0) {
    e.EnvActive = false;
    e.EnvLevel = 31;
  }
}

// Shape 12: rising saw.
void StepSawUp(TChipEmulation& e) {
  e.EnvLevel = (e.EnvLevel + 1) & 31;
}

// Shape 13: rise to 31 and stay.
void StepAttackHold31(TChipEmulation& e) {
  if (!e.EnvActive) return;
  if (e.EnvLevel == 31)
    e.EnvActive = false;
  else
    ++e.EnvLevel;
}

// Shape 14: triangle starting upwards; each end level lasts two steps.
void StepTriangleUp(TChipEmulation& e) {
  if (e.EnvActive) {
    if (e.EnvLevel == 31)
      e.EnvActive = false;
    else
      ++e.EnvLevel;
  } else if (--e.EnvLevel < 0) {
    e.EnvActive = true;
    e.EnvLevel = 0;
  }
}

constexpr std::array<TEnvStep, 16> kEnvSteps = {
    StepDecayHold0,  StepDecayHold0,   StepDecayHold0,   StepDecayHold0,
    StepAttackHold0, StepAttackHold0,  StepAttackHold0,  StepAttackHold0,
    StepSawDown,     StepDecayHold0,   StepTriangleDown, StepDecayHold31,
    StepSawUp,       StepAttackHold31, StepTriangleUp,   StepAttackHold0};

}  // namespace

TChipEmulation::TChipEmulation() : EnvStep(kEnvSteps[0]) {}

TEnvStep EnvelopeStepRoutine(int shape) {
  return kEnvSteps[shape & 15];
}

void SetEnvelopeShape(TChipEmulation& e, uint8_t shape) {
  e.EnvCounter &= 0xFFFFFFFFu;
  e.EnvActive = true;
  e.EnvLevel = (shape & 4) ? -1 : 32;
  if (shape <= 15) e.EnvStep = kEnvSteps[shape];
}

void SetMixerAmplitudes(TChipEmulation& e, const TRegisters& regs) {
  for (int c = 0; c < 3; ++c) {
    e.MixTone[c] = (regs.Mixer & (1 << c)) == 0;
    e.MixNoise[c] = (regs.Mixer & (8 << c)) == 0;
    e.FixedLevel[c] = (regs.Amplitude(c) & 16) == 0;
  }
}

void ResetEmulation(TChipEmulation& e) {
  e.EnvActive = false;
  e.EnvLevel = 0;
  e.ToneCounter = {};
  e.NoiseCounter = 0;
  e.EnvCounter = 0;
  e.ToneOut = {};
  e.NoiseSeed = 65535;
}

void AdvanceSample(TChipEmulation& e, const TRegisters& regs, uint32_t s) {
  for (int c = 0; c < 3; ++c) {
    uint32_t& counter = e.ToneCounter[c];
    counter += s;
    uint32_t p = regs.Tone(c) & 0x0FFFu;
    if (p == 0) p = 1;
    const uint32_t n = counter >> 16;
    if (n >= p) {
      if ((n / p) & 1) e.ToneOut[c] ^= 1;
      counter = ((n % p) << 16) | (counter & 0xFFFF);
    }
  }

  e.NoiseCounter += s;
  uint32_t np = regs.Noise & 31u;
  np = 2 * (np == 0 ? 1 : np);
  const uint32_t n = e.NoiseCounter >> 16;
  if (n >= np) {
    e.NoiseCounter = ((n % np) << 16) | (e.NoiseCounter & 0xFFFF);
    StepNoise(e);
  }

  const uint64_t period = regs.Envelope == 0 ? 1 : regs.Envelope;
  uint64_t whole = e.EnvCounter >> 32;
  if (whole == 0) whole = period;
  // Bounded by the counter's integer part, at most 65535 after a period was shortened.
  while (period <= whole) {
    whole -= period;
    e.EnvStep(e);
  }
  e.EnvCounter = ((whole << 32) | (e.EnvCounter & 0xFFFFFFFFu)) + (uint64_t{s} << 16);
}

}  // namespace nebrix
