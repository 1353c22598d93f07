// TAyumi: one AY/YM chip emulated in floating point at clock/8, each channel panned with its
// own gains, oversampled eight times by cubic interpolation, brought down to the output rate by
// a 192-tap low-pass and freed of its offset by a choice of DC filter.
//
// How it is made fast: both sides go through one vector lane each; the generators of a block of
// frames work in registers and the mix is redone only when something heard changed; the
// decimation skips its zero taps, adds the symmetric pairs before multiplying and uses AVX2 and
// FMA where the processor has them. The sums are taken in another order than the plain
// formulas, which moves the output by about 1e-14: the 16-bit samples stay within one step of
// a plain transcription (tests/chip/ayumi_reference.h).
//
// The fields are public for the tests and the options dialog; the mixer, volumes, pans and chip
// type are set through the setters, which keep the derived tables up to date.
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

// The left and right sides of a value, computed together: both sides always go through the same
// operations, so one vector instruction does the work of two.
using TStereo = double __attribute__((vector_size(16)));

// The cubic interpolator of both sides: coefficients c0..c2 and history y0..y3.
struct TAyumiInterpolator {
  std::array<TStereo, 3> C{};
  std::array<TStereo, 4> Y{};
};

// What the mixer settings of the three channels mean for mixing, kept up to date by SetMixer
// and SetVolume.
struct TAyumiMix {
  static constexpr int kNoiseEvent = 8;
  static constexpr int kEnvelopeEvent = 16;
  int32_t ToneOff = 0;             // bit c: channel c's tone is off
  int32_t NoiseOff = 0;            // bit c: channel c's noise is off
  std::array<int32_t, 3> Fixed{};  // the fixed level index 2v + 1, or -1 for the envelope
  // Which changes are heard: bit c a tone flip of channel c, then a noise step and an envelope
  // step. A channel at fixed level 0 hears nothing.
  int32_t Heard = 0;
};

// Moving average over the last 1024 frames, subtracted from the signal; both sides.
struct TAyumiDCAverage {
  TStereo Sum{};
  std::array<TStereo, 1024> Delay{};
};

// One-pole high-pass.
struct TAyumiDCHighPass {
  double R = 0;
  double PrevInput = 0;
  double PrevOutput = 0;
};

class TAyumiSteps;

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
  // The next n frames, each through Process and RemoveDC, into out (Left and Right end as the
  // last of them). Faster than one frame at a time: the state stays in registers.
  void ProcessBlock(TStereo* out, int n);
  // The decimation low-pass over 192 history values at h; then keeps the newest eight at the end.
  // For one side (double) or both (TStereo).
  static double Decimate(double* h);
  static TStereo Decimate(TStereo* h);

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
  TAyumiInterpolator Interpolator;
  // Decimation history, both sides; one entry more than the filter ever uses, read against a
  // zero coefficient by the wide filter.
  std::array<TStereo, kFirSize + 1> Fir{};
  int32_t FirIndex = 0;
  int32_t DCType = kDCAyumi;
  int32_t DCCutOff = 3;
  TAyumiDCAverage DCAverage;
  TAyumiDCHighPass DCHighPassLeft;
  TAyumiDCHighPass DCHighPassRight;
  int32_t DCIndex = 0;
  double Left = 0;
  double Right = 0;

 private:
  friend class TAyumiSteps;

  template <bool kRemoveDC>
  void Frames(TStereo* out, int n);
  TStereo FilterDC(TStereo x);

  // Decimate on one frame's window, with the widest instructions the processor has.
  static TStereo DecimateFrame(TStereo* h);
  void Oversample(TStereo* fir, TAyumiInterpolator& in, double& x, double step, TAyumiSteps& chip);

  // The envelope's step once its counter reached the period.
  void StepEnvelope();
  void ResetSegment();
  void SetHighPassCoefficient();
  // Rebuilds ChannelDac after a change of the DAC table or a pan.
  void BuildChannelDac();

  // Recomputes mix_ from the channels' mixer settings and volumes.
  void UpdateMix();
  TAyumiMix mix_{0, 0, {1, 1, 1}, 0};

  // DacTable[i] × PanLeft and × PanRight of each channel, so that mixing adds one precomputed
  // pair per channel. Entries 0 and 1 are silent in both tables.
  std::array<std::array<TStereo, 32>, 3> ChannelDac{};
};

// Hands one interrupt's registers to the instance. Register 13 is consumed: a pending shape is
// applied and the register set to 255, so the next push does not restart the envelope unless
// the player writes a shape again.
void PushRegisters(TAyumi& ayumi, TRegisters& regs);

}  // namespace nebrix
