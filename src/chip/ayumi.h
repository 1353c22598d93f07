// TAyumi: one AY/YM chip emulated in floating point at clock/8, each channel panned with its
// own gains, oversampled eight times by cubic interpolation, brought down to the output rate by
// a 192-tap low-pass and freed of its offset by a choice of DC filter.
#pragma once

#include <array>
#include <cstdint>

#include "player/registers.h"

namespace nebrix {

enum TDCType : int { kDCOff = 0, kDCAyumi = 1, kDCKorvel = 2 };

struct TAyumiChannel {
  int32_t TonePeriod = 1;  // 1..4095
  int32_t ToneCounter = 0;
  int32_t Tone = 0;
  int32_t ToneOff = 0;
  int32_t NoiseOff = 0;
  int32_t EnvOn = 0;
  int32_t Volume = 0;  // 0..15
  double PanLeft = 0;
  double PanRight = 0;
};

struct TAyumiInterpolator {
  std::array<double, 3> C{};  // c0..c2
  std::array<double, 4> Y{};  // y0..y3
};

// Moving average over the last 1024 frames, subtracted from the signal.
struct TAyumiDCAverage {
  double Sum = 0;
  std::array<double, 1024> Delay{};
};

// One-pole high-pass.
struct TAyumiDCHighPass {
  double R = 0;
  double PrevInput = 0;
  double PrevOutput = 0;
};

class TAyumi {
 public:
  static constexpr int kFirSize = 384;
  static constexpr int kDCSize = 1024;

  virtual ~TAyumi() = default;

  void Configure(bool isYM, int sampleRate, int dcType, int clock);
  void SetDCType(int t) { DCType = t; }
  void SetDCCutOff(int c);
  void Reset();
  void SetChipType(bool isYM);
  void SetClock(int clock);
  void SetPan(int c, double pan, bool equalPower);
  void SetTone(int c, int period);
  void SetNoise(int period);
  void SetMixer(int c, int toneOff, int noiseOff, int envOn);
  void SetVolume(int c, int v);
  void SetEnvelope(int period);
  void SetEnvelopeShape(int shape);

  // One chip step at clock/8: the generators move on and Left/Right get the mixed DAC output.
  void StepChip();
  // Computes the next output frame into Left and Right.
  void Process();
  // Filters Left and Right by DCType.
  void RemoveDC();
  // The decimation low-pass over 192 history values at h; then keeps the newest eight at the end.
  static double Decimate(double* h);

  int32_t SampleRate = 44100;
  std::array<TAyumiChannel, 3> Channels{};
  int32_t NoisePeriod = 0;
  int32_t NoiseCounter = 0;
  int32_t NoiseSeed = 1;
  int32_t EnvCounter = 0;
  int32_t EnvPeriod = 0;
  int32_t EnvShape = 0;
  int32_t EnvSegment = 0;
  int32_t EnvLevel = 0;
  std::array<double, 32> DacTable{};
  double Step = 0;
  double X = 0;
  TAyumiInterpolator InterpolatorLeft;
  TAyumiInterpolator InterpolatorRight;
  std::array<double, kFirSize> FirLeft{};
  std::array<double, kFirSize> FirRight{};
  int32_t FirIndex = 0;
  int32_t DCType = kDCAyumi;
  int32_t DCCutOff = 3;
  TAyumiDCAverage DCAverageLeft;
  TAyumiDCAverage DCAverageRight;
  TAyumiDCHighPass DCHighPassLeft;
  TAyumiDCHighPass DCHighPassRight;
  int32_t DCIndex = 0;
  double Left = 0;
  double Right = 0;

 private:
  int StepTone(int c);
  int StepNoise();
  void StepEnvelope();
  void ResetSegment();
  void SetHighPassCoefficient();
};

// Hands one interrupt's registers to the instance. Register 13 is consumed: a pending shape is
// applied and the register set to 255, so the next push does not restart the envelope unless
// the player writes a shape again.
void PushRegisters(TAyumi& ayumi, TRegisters& regs);

}  // namespace nebrix
