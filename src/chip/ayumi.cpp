#include "chip/ayumi.h"

#include <cmath>
#include <numbers>

#include "chip/ayumi_decimation.h"
#include "chip/chip_tables.h"

namespace nebrix {

namespace {

enum TSegmentAction { kSlideUp = 0, kSlideDown = 1, kHold0 = 2, kHold31 = 3 };

constexpr std::array<std::array<uint8_t, 2>, 16> kEnvSegments = {{
    {kSlideDown, kHold0},
    {kSlideDown, kHold0},
    {kSlideDown, kHold0},
    {kSlideDown, kHold0},
    {kSlideUp, kHold0},
    {kSlideUp, kHold0},
    {kSlideUp, kHold0},
    {kSlideUp, kHold0},
    {kSlideDown, kSlideDown},
    {kSlideDown, kHold0},
    {kSlideDown, kSlideUp},
    {kSlideDown, kHold31},
    {kSlideUp, kSlideUp},
    {kSlideUp, kHold31},
    {kSlideUp, kSlideDown},
    {kSlideUp, kHold0},
}};

constexpr std::array<double, 32> MakeDacTable(bool isYM) {
  std::array<double, 32> t{};
  for (int i = 0; i < 32; ++i) t[i] = ChipAmplitude(isYM ? kChipYM : kChipAY, i) / 65535.0;
  return t;
}

constexpr std::array<double, 32> kAYDac = MakeDacTable(false);
constexpr std::array<double, 32> kYMDac = MakeDacTable(true);

void UpdateInterpolator(TAyumiInterpolator& in, double y) {
  auto& v = in.Y;
  v[0] = v[1];
  v[1] = v[2];
  v[2] = v[3];
  v[3] = y;
  const double d = v[2] - v[0];
  in.C[0] = 0.5 * v[1] + 0.25 * (v[0] + v[2]);
  in.C[1] = 0.5 * d;
  in.C[2] = 0.25 * (v[3] - v[1] - d);
}

double Interpolate(const TAyumiInterpolator& in, double x) {
  return (in.C[2] * x + in.C[1]) * x + in.C[0];
}

double AverageDC(TAyumiDCAverage& f, int index, double x) {
  f.Sum += x - f.Delay[index];
  f.Delay[index] = x;
  return x - f.Sum / TAyumi::kDCSize;
}

double HighPassDC(TAyumiDCHighPass& f, double x) {
  const double y = x - f.PrevInput + f.R * f.PrevOutput;
  f.PrevInput = x;
  f.PrevOutput = y;
  return y;
}

}  // namespace

void TAyumi::Configure(bool isYM, int sampleRate, int dcType, int clock) {
  NoiseSeed = 1;
  SampleRate = sampleRate;
  DCType = dcType;
  DCCutOff = 3;
  SetEnvelope(1);
  SetChipType(isYM);
  SetClock(clock);
  // Set for every type, so that switching to the high-pass later finds a valid coefficient.
  SetHighPassCoefficient();
  for (int c = 0; c < 3; ++c) SetTone(c, 1);
}

void TAyumi::SetHighPassCoefficient() {
  const double r = 1.0 - DCCutOff * 2.0 * std::numbers::pi / SampleRate;
  DCHighPassLeft.R = r;
  DCHighPassRight.R = r;
}

void TAyumi::SetDCCutOff(int c) {
  if (c < 3 || c > 10) return;
  DCCutOff = c;
  for (auto* f : {&DCHighPassLeft, &DCHighPassRight}) {
    f->PrevInput = 0;
    f->PrevOutput = 0;
  }
  SetHighPassCoefficient();
}

void TAyumi::Reset() {
  X = 0;
  NoisePeriod = 0;
  NoiseCounter = 0;
  NoiseSeed = 1;
  EnvCounter = 0;
  EnvPeriod = 0;
  EnvShape = 0;
  EnvSegment = 0;
  EnvLevel = 0;
  SetEnvelope(1);
  InterpolatorLeft = {};
  InterpolatorRight = {};
  FirLeft.fill(0);
  FirRight.fill(0);
  FirIndex = 0;
  DCAverageLeft.Sum = 0;
  DCAverageLeft.Delay.fill(0);
  DCAverageRight.Sum = 0;
  DCAverageRight.Delay.fill(0);
  for (auto* f : {&DCHighPassLeft, &DCHighPassRight}) {
    f->PrevInput = 0;
    f->PrevOutput = 0;
  }
  DCIndex = 0;
  Left = 0;
  Right = 0;
}

void TAyumi::SetChipType(bool isYM) {
  DacTable = isYM ? kYMDac : kAYDac;
}

void TAyumi::SetClock(int clock) {
  Step = clock / (SampleRate * 64.0);
}

void TAyumi::SetPan(int c, double pan, bool equalPower) {
  if (equalPower) {
    Channels[c].PanLeft = std::sqrt(1 - pan);
    Channels[c].PanRight = std::sqrt(pan);
  } else {
    Channels[c].PanLeft = 1 - pan;
    Channels[c].PanRight = pan;
  }
}

void TAyumi::SetTone(int c, int period) {
  period &= 0x0FFF;
  Channels[c].TonePeriod = period == 0 ? 1 : period;
}

void TAyumi::SetNoise(int period) {
  period &= 31;
  NoisePeriod = period == 0 ? 1 : period;
}

void TAyumi::SetMixer(int c, int toneOff, int noiseOff, int envOn) {
  Channels[c].ToneOff = toneOff & 1;
  Channels[c].NoiseOff = noiseOff & 1;
  Channels[c].EnvOn = envOn & 1;
}

void TAyumi::SetVolume(int c, int v) {
  Channels[c].Volume = v & 15;
}

void TAyumi::SetEnvelope(int period) {
  EnvPeriod = period == 0 ? 1 : period;
}

void TAyumi::SetEnvelopeShape(int shape) {
  EnvShape = shape & 15;
  EnvCounter = 0;
  EnvSegment = 0;
  ResetSegment();
}

void TAyumi::ResetSegment() {
  const int action = kEnvSegments[EnvShape][EnvSegment];
  EnvLevel = action == kSlideDown || action == kHold31 ? 31 : 0;
}

int TAyumi::StepTone(int c) {
  TAyumiChannel& ch = Channels[c];
  if (++ch.ToneCounter >= ch.TonePeriod) {
    ch.ToneCounter = 0;
    ch.Tone ^= 1;
  }
  return ch.Tone;
}

int TAyumi::StepNoise() {
  if (++NoiseCounter >= 2 * NoisePeriod) {
    NoiseCounter = 0;
    NoiseSeed = (NoiseSeed >> 1) | (((NoiseSeed ^ (NoiseSeed >> 3)) & 1) << 16);
  }
  return NoiseSeed & 1;
}

void TAyumi::StepEnvelope() {
  if (++EnvCounter < EnvPeriod) return;
  EnvCounter = 0;
  switch (kEnvSegments[EnvShape][EnvSegment]) {
    case kSlideUp:
      if (++EnvLevel > 31) {
        EnvSegment ^= 1;
        ResetSegment();
      }
      break;
    case kSlideDown:
      if (--EnvLevel < 0) {
        EnvSegment ^= 1;
        ResetSegment();
      }
      break;
    default:
      break;
  }
}

void TAyumi::StepChip() {
  const int noise = StepNoise();
  StepEnvelope();
  Left = 0;
  Right = 0;
  for (int c = 0; c < 3; ++c) {
    const TAyumiChannel& ch = Channels[c];
    const int out = (StepTone(c) | ch.ToneOff) & (noise | ch.NoiseOff);
    const int index = ch.EnvOn ? out * EnvLevel : out * ch.Volume * 2 + 1;
    Left += DacTable[index] * ch.PanLeft;
    Right += DacTable[index] * ch.PanRight;
  }
}

double TAyumi::Decimate(double* h) {
  double y = h[96] * kAyumiDecimation[0];
  for (int k = 1; k < kAyumiDecimationHalf; ++k) {
    if ((k & 7) == 0) continue;
    y += (h[96 - k] + h[96 + k]) * kAyumiDecimation[k];
  }
  for (int i = 0; i < 8; ++i) h[184 + i] = h[i];
  return y;
}

void TAyumi::Process() {
  const int pos = 192 - FirIndex * 8;
  double* firLeft = &FirLeft[pos];
  double* firRight = &FirRight[pos];
  FirIndex = (FirIndex + 1) % 23;
  for (int i = 7; i >= 0; --i) {
    X += Step;
    while (X >= 1) {
      X -= 1;
      StepChip();
      UpdateInterpolator(InterpolatorLeft, Left);
      UpdateInterpolator(InterpolatorRight, Right);
    }
    firLeft[i] = Interpolate(InterpolatorLeft, X);
    firRight[i] = Interpolate(InterpolatorRight, X);
  }
  Left = Decimate(firLeft);
  Right = Decimate(firRight);
}

void TAyumi::RemoveDC() {
  switch (DCType) {
    case kDCAyumi:
      Left = AverageDC(DCAverageLeft, DCIndex, Left);
      Right = AverageDC(DCAverageRight, DCIndex, Right);
      DCIndex = (DCIndex + 1) & (kDCSize - 1);
      break;
    case kDCKorvel:
      Left = HighPassDC(DCHighPassLeft, Left);
      Right = HighPassDC(DCHighPassRight, Right);
      break;
    default:
      break;
  }
}

void PushRegisters(TAyumi& ayumi, TRegisters& regs) {
  ayumi.SetTone(0, regs.ToneA);
  ayumi.SetTone(1, regs.ToneB);
  ayumi.SetTone(2, regs.ToneC);
  ayumi.SetNoise(regs.Noise);
  for (int c = 0; c < 3; ++c) {
    const int a = regs.Amplitude(c);
    ayumi.SetMixer(c, regs.Mixer >> c, regs.Mixer >> (c + 3), a >> 4);
    ayumi.SetVolume(c, a);
  }
  ayumi.SetEnvelope(regs.Envelope);
  if (regs.EnvShape != kNoNewShape) {
    ayumi.SetEnvelopeShape(regs.EnvShape);
    regs.EnvShape = kNoNewShape;
  }
}

}  // namespace nebrix
