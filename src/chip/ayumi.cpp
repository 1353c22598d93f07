#include "chip/ayumi.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

void UpdateInterpolator(TAyumiInterpolator& in, TStereo y) {
  auto& v = in.Y;
  v[0] = v[1];
  v[1] = v[2];
  v[2] = v[3];
  v[3] = y;
  const TStereo d = v[2] - v[0];
  in.C[0] = 0.5 * v[1] + 0.25 * (v[0] + v[2]);
  in.C[1] = 0.5 * d;
  in.C[2] = 0.25 * (v[3] - v[1] - d);
}

// The coefficients in the form each lane type multiplies by: plain for one side, both lanes
// filled for two, so that the stereo filter loads them ready to use.
template <typename T>
struct TDecimationTable {
  std::array<T, kAyumiDecimationHalf> K;
  TDecimationTable() {
    for (int k = 0; k < kAyumiDecimationHalf; ++k) K[k] = T{} + kAyumiDecimation[k];
  }
};

template <typename T>
const TDecimationTable<T> kDecimationTable;

// Seven running sums, one per tap within a row of eight, keep the additions independent of
// each other; the zero taps (every eighth) are left out.
template <typename T>
T DecimateAny(T* h) {
  const T* centre = h + kAyumiDecimationHalf;
  T acc[7] = {};
  for (int b = 0; b < 12; ++b) {
    const T* lo = centre - 8 * b;
    const T* hi = centre + 8 * b;
    const T* c = &kDecimationTable<T>.K[8 * b];
#pragma GCC unroll 7
    for (int j = 1; j < 8; ++j) acc[j - 1] += (lo[-j] + hi[j]) * c[j];
  }
  const T y = centre[0] * kDecimationTable<T>.K[0] +
              (((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + acc[6]));
  for (int i = 0; i < 8; ++i) h[184 + i] = h[i];
  return y;
}

TStereo AverageDC(TAyumiDCAverage& f, int index, TStereo x) {
  f.Sum += x - f.Delay[index];
  f.Delay[index] = x;
  return x - f.Sum / double{TAyumi::kDCSize};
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
  Interpolator = {};
  Fir.fill(TStereo{0, 0});
  FirIndex = 0;
  DCAverage.Sum = TStereo{0, 0};
  DCAverage.Delay.fill(TStereo{0, 0});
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
  BuildChannelDac();
}

void TAyumi::BuildChannelDac() {
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 32; ++i)
      ChannelDac[c][i] =
          TStereo{DacTable[i] * Channels[c].PanLeft, DacTable[i] * Channels[c].PanRight};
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
  BuildChannelDac();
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
  UpdateMix();
}

void TAyumi::SetVolume(int c, int v) {
  Channels[c].Volume = v & 15;
  UpdateMix();
}

void TAyumi::UpdateMix() {
  TAyumiMix m;
  for (int c = 0; c < 3; ++c) {
    const TAyumiChannel& ch = Channels[c];
    m.ToneOff |= ch.ToneOff << c;
    m.NoiseOff |= ch.NoiseOff << c;
    m.Fixed[c] = ch.EnvOn ? -1 : ch.Volume * 2 + 1;
    if (ch.EnvOn || ch.Volume != 0) {  // else silent whatever the generators do
      if (!ch.ToneOff) m.Heard |= 1 << c;
      if (!ch.NoiseOff) m.Heard |= TAyumiMix::kNoiseEvent;
      if (ch.EnvOn) m.Heard |= TAyumiMix::kEnvelopeEvent;
    }
  }
  mix_ = m;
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

[[gnu::always_inline]] inline void TAyumi::StepEnvelope() {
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

// The generators of one chip taken into locals for the steps of one output frame, so that the
// counters stay in registers. Most steps only count; the output is mixed again only after a
// step that changed something a channel lets through (a tone flip of a channel with its tone
// on, a noise step while a channel listens to the noise, an envelope step while a channel
// follows the envelope). A step that changes nothing heard gives the same output, so skipping
// the mix changes no value.
class TAyumiSteps {
 public:
  explicit TAyumiSteps(TAyumi& a)
      : a_(a),
        tone0_(a.Channels[0].ToneCounter),
        tone1_(a.Channels[1].ToneCounter),
        tone2_(a.Channels[2].ToneCounter),
        period0_(a.Channels[0].TonePeriod),
        period1_(a.Channels[1].TonePeriod),
        period2_(a.Channels[2].TonePeriod),
        noiseCounter_(a.NoiseCounter),
        noisePeriod_(2 * a.NoisePeriod),
        noiseSeed_(a.NoiseSeed),
        envCounter_(a.EnvCounter),
        envPeriod_(a.EnvPeriod),
        mix_(a.mix_) {
    for (int c = 0; c < 3; ++c) tones_ |= (a.Channels[c].Tone & 1) << c;
    held_ = Output();
  }

  // Puts the generators back.
  void Store() const {
    a_.Channels[0].ToneCounter = tone0_;
    a_.Channels[1].ToneCounter = tone1_;
    a_.Channels[2].ToneCounter = tone2_;
    for (int c = 0; c < 3; ++c) a_.Channels[c].Tone = (tones_ >> c) & 1;
    a_.NoiseCounter = noiseCounter_;
    a_.NoiseSeed = noiseSeed_;
    a_.EnvCounter = envCounter_;
  }

  // One chip step; returns the mixed output after it.
  TStereo Step() {
    int events = 0;
    if (++noiseCounter_ >= noisePeriod_) {
      noiseCounter_ = 0;
      noiseSeed_ = (noiseSeed_ >> 1) | (((noiseSeed_ ^ (noiseSeed_ >> 3)) & 1) << 16);
      events |= TAyumiMix::kNoiseEvent;
    }
    if (++envCounter_ >= envPeriod_) {
      a_.StepEnvelope();  // keeps the level and segment in the instance
      envCounter_ = 0;
      events |= TAyumiMix::kEnvelopeEvent;
    }
    StepTone(tone0_, period0_, 0, events);
    StepTone(tone1_, period1_, 1, events);
    StepTone(tone2_, period2_, 2, events);
    if (events & mix_.Heard) held_ = Output();
    return held_;
  }

  // The mix of the generators as they stand.
  TStereo Output() const {
    // Bit c: channel c's output is up.
    const int up = (tones_ | mix_.ToneOff) & ((noiseSeed_ & 1) ? 7 : mix_.NoiseOff);
    return (ChannelValue(0, up) + ChannelValue(1, up)) + ChannelValue(2, up);
  }

 private:
  void StepTone(int32_t& counter, int32_t period, int c, int& events) {
    if (++counter >= period) {
      counter = 0;
      tones_ ^= 1 << c;
      events |= 1 << c;
    }
  }

  TStereo ChannelValue(int c, int up) const {
    // A channel that is down reads entry 0, which is 0 like the entry 1 of a silent fixed level.
    const int level = mix_.Fixed[c] < 0 ? a_.EnvLevel : mix_.Fixed[c];
    return a_.ChannelDac[c][level & -((up >> c) & 1)];
  }

  TAyumi& a_;
  int32_t tone0_, tone1_, tone2_;
  const int32_t period0_, period1_, period2_;
  int32_t noiseCounter_;
  const int32_t noisePeriod_;
  int32_t noiseSeed_;
  int32_t envCounter_;
  const int32_t envPeriod_;
  int32_t tones_ = 0;  // bit c: the tone output of channel c
  const TAyumiMix& mix_;
  TStereo held_;
};

namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define NEBRIX_AYUMI_AVX2 1

// The pair coefficients as the wide filter loads them: for k = 8b + 2j + 1, entry 4b + j holds
// the coefficient of k twice, then that of k + 1 twice (0 for k + 1 = 96, past the filter).
struct TWidePairs {
  alignas(32) double K[48][4];
  TWidePairs() {
    for (int b = 0; b < 12; ++b) {
      for (int j = 0; j < 4; ++j) {
        const int k = 8 * b + 2 * j + 1;
        const double next = k + 1 < kAyumiDecimationHalf ? kAyumiDecimation[k + 1] : 0;
        double* e = K[4 * b + j];
        e[0] = e[1] = kAyumiDecimation[k];
        e[2] = e[3] = next;
      }
    }
  }
};

const TWidePairs kWidePairs;

// The same filter on processors with AVX2 and FMA: two taps of both sides per instruction.
// Taps k and k + 1 are taken together (k = 8b + 1, 3, 5, 7 of each row; the pair of 8b + 7
// brings the zero tap 8b + 8 along), the low side's pair swapped into the same order. The last
// pair reads one value past the window, which is in the history and meets a zero coefficient.
__attribute__((target("avx2,fma"))) TStereo DecimateAvx2(TStereo* h) {
  const double* centre = reinterpret_cast<const double*>(h + kAyumiDecimationHalf);
  __m256d acc[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(),
                    _mm256_setzero_pd()};
#pragma GCC unroll 12
  for (int b = 0; b < 12; ++b) {
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      const int k = 8 * b + 2 * j + 1;
      const __m256d hi = _mm256_loadu_pd(centre + 2 * k);
      const __m256d lo = _mm256_loadu_pd(centre - 2 * (k + 1));
      const __m256d sum = _mm256_add_pd(hi, _mm256_permute2f128_pd(lo, lo, 1));
      acc[j] = _mm256_fmadd_pd(sum, _mm256_load_pd(kWidePairs.K[4 * b + j]), acc[j]);
    }
  }
  const __m256d all = _mm256_add_pd(_mm256_add_pd(acc[0], acc[1]), _mm256_add_pd(acc[2], acc[3]));
  const __m128d pairs = _mm_add_pd(_mm256_castpd256_pd128(all), _mm256_extractf128_pd(all, 1));
  const __m128d y =
      _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(centre), _mm_set1_pd(kAyumiDecimation[0])), pairs);
  for (int i = 0; i < 8; ++i) h[184 + i] = h[i];
  TStereo out;
  _mm_storeu_pd(reinterpret_cast<double*>(&out), y);
  return out;
}

const bool kHasAvx2 = [] {
  __builtin_cpu_init();  // this runs among the static initialisers
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}();
#endif

}  // namespace

double TAyumi::Decimate(double* h) {
  return DecimateAny(h);
}

TStereo TAyumi::Decimate(TStereo* h) {
  return DecimateAny(h);
}

[[gnu::always_inline]] inline TStereo TAyumi::DecimateFrame(TStereo* h) {
#ifdef NEBRIX_AYUMI_AVX2
  if (kHasAvx2) return DecimateAvx2(h);
#endif
  return DecimateAny(h);
}

void TAyumi::StepChip() {
  TAyumiSteps steps(*this);
  steps.Step();
  steps.Store();
  const TStereo v = steps.Output();
  Left = v[0];
  Right = v[1];
}

[[gnu::always_inline]] inline TStereo TAyumi::FilterDC(TStereo x) {
  switch (DCType) {
    case kDCAyumi:
      x = AverageDC(DCAverage, DCIndex, x);
      DCIndex = (DCIndex + 1) & (kDCSize - 1);
      return x;
    case kDCKorvel:
      return TStereo{HighPassDC(DCHighPassLeft, x[0]), HighPassDC(DCHighPassRight, x[1])};
    default:
      return x;
  }
}

// The eight oversampled values of the next frame into the history at fir.
[[gnu::always_inline]] inline void TAyumi::Oversample(TStereo* fir, TAyumiInterpolator& in,
                                                      double& x, double step, TAyumiSteps& chip) {
  for (int i = 7; i >= 0; --i) {
    x += step;
    while (x >= 1) {
      x -= 1;
      UpdateInterpolator(in, chip.Step());
    }
    fir[i] = (in.C[2] * x + in.C[1]) * x + in.C[0];
  }
}

template <bool kRemoveDC>
void TAyumi::Frames(TStereo* out, int n) {
  // The interpolator, the position and the generators work in locals for the whole block.
  TAyumiInterpolator in = Interpolator;
  double x = X;
  const double step = Step;
  TAyumiSteps chip(*this);
  for (int f = 0; f < n; ++f) {
    TStereo* fir = &Fir[192 - FirIndex * 8];
    FirIndex = FirIndex == 22 ? 0 : FirIndex + 1;
    Oversample(fir, in, x, step, chip);
    TStereo y = DecimateFrame(fir);
    if (kRemoveDC) y = FilterDC(y);
    out[f] = y;
  }
  chip.Store();
  X = x;
  Interpolator = in;
  Left = out[n - 1][0];
  Right = out[n - 1][1];
}

void TAyumi::Process() {
  TStereo y;
  Frames<false>(&y, 1);
}

void TAyumi::ProcessBlock(TStereo* out, int n) {
  Frames<true>(out, n);
}

void TAyumi::RemoveDC() {
  const TStereo y = FilterDC(TStereo{Left, Right});
  Left = y[0];
  Right = y[1];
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
