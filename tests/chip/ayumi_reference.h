// A plain transcription of the ayumi engine's formulas, one step at a time and one side at a
// time, kept beside the tests as the measure of the fast engine: the fast engine may sum in
// another order and keep its position in fixed point, and must still give the same 16-bit
// samples to within one step.
#pragma once

#include <array>
#include <cstdint>

#include "chip/ayumi_decimation.h"
#include "chip/chip_tables.h"
#include "player/registers.h"

namespace nebrix::test_support {

// Call Configure first, then SetPan. After that, each interrupt takes one Push, and each output
// sample takes Process followed by RemoveDC, which rewrites left and right in place. Configure
// clears none of the counters, filter histories or DC sums, so a comparison should start from a
// fresh object.
class TAyumiReference {
 public:
  struct Channel {
    int tonePeriod = 1, toneCounter = 0, tone = 0, toneOff = 0, noiseOff = 0, envOn = 0, volume = 0;
    double panLeft = 0, panRight = 0;
  };
  // y holds the last four mixer outputs, oldest first, and c the quadratic through them as a
  // function of the fraction x. At x = 0 it gives (y0 + 2*y1 + y2) / 4 and at x = 1 (y1 + 2*y2 +
  // y3) / 4, which is the next curve's start, so successive pieces join without a jump.
  struct Interpolator {
    double c[3] = {0, 0, 0};
    double y[4] = {0, 0, 0, 0};
  };

  void Configure(bool isYM, int sampleRate, int dcType, int clock) {
    noiseSeed = 1;
    this->sampleRate = sampleRate;
    this->dcType = dcType;
    SetEnvelope(1);
    for (int i = 0; i < 32; ++i) dac[i] = ChipAmplitude(isYM ? kChipYM : kChipAY, i) / 65535.0;
    // Chip steps per eighth of a sample: the chip steps at clock / 8 and Process makes eight
    // points per sample. At 1750000 Hz and 44100 Hz this is about 0.62.
    step = clock / (sampleRate * 64.0);
    highPassR = 1 - 3 * 2 * 3.14159265358979323846 / sampleRate;
    for (int c = 0; c < 3; ++c) SetTone(c, 1);
  }
  void SetPan(int c, double pan) {
    ch[c].panLeft = 1 - pan;
    ch[c].panRight = pan;
  }
  void SetTone(int c, int period) {
    period &= 0x0FFF;
    ch[c].tonePeriod = period == 0 ? 1 : period;
  }
  void SetNoise(int period) {
    period &= 31;
    noisePeriod = period == 0 ? 1 : period;
  }
  void SetMixer(int c, int toneOff, int noiseOff, int envOn) {
    ch[c].toneOff = toneOff & 1;
    ch[c].noiseOff = noiseOff & 1;
    ch[c].envOn = envOn & 1;
  }
  void SetVolume(int c, int v) { ch[c].volume = v & 15; }
  void SetEnvelope(int period) { envPeriod = period == 0 ? 1 : period; }
  void SetEnvelopeShape(int shape) {
    envShape = shape & 15;
    envCounter = 0;
    envSegment = 0;
    ResetSegment();
  }

  // The same hand-over of one interrupt's registers as the engine's.
  void Push(TRegisters& regs) {
    SetTone(0, regs.ToneA);
    SetTone(1, regs.ToneB);
    SetTone(2, regs.ToneC);
    SetNoise(regs.Noise);
    for (int c = 0; c < 3; ++c) {
      const int a = regs.Amplitude(c);
      // The shifts leave higher bits in place; SetMixer keeps bit 0 of each argument, and
      // SetVolume the low four bits of the amplitude.
      SetMixer(c, regs.Mixer >> c, regs.Mixer >> (c + 3), a >> 4);
      SetVolume(c, a);
    }
    SetEnvelope(regs.Envelope);
    // The shape is cleared in the caller's registers once taken, so a later Push of the same
    // registers lets the envelope run on.
    if (regs.EnvShape != kNoNewShape) {
      SetEnvelopeShape(regs.EnvShape);
      regs.EnvShape = kNoNewShape;
    }
  }

  void Process() {
    // The window moves down eight places a sample, from 192 to 16 over 23 positions, so newer
    // points lie at lower indices. The highest index read is 192 + 191 = 383, the end of the
    // buffer.
    const int pos = 192 - firIndex * 8;
    firIndex = (firIndex + 1) % 23;
    for (int i = 7; i >= 0; --i) {
      x += step;
      // A loop, since step can exceed 1: at 8000 Hz and 3546800 Hz it is about 6.9.
      while (x >= 1) {
        x -= 1;
        Mix();
        Update(leftIn, mixLeft);
        Update(rightIn, mixRight);
      }
      firLeft[pos + i] = (leftIn.c[2] * x + leftIn.c[1]) * x + leftIn.c[0];
      firRight[pos + i] = (rightIn.c[2] * x + rightIn.c[1]) * x + rightIn.c[0];
    }
    left = Decimate(&firLeft[pos]);
    right = Decimate(&firRight[pos]);
  }

  void RemoveDC() {
    if (dcType == 1) {
      left = Average(sumLeft, delayLeft, left);
      right = Average(sumRight, delayRight, right);
      // Both sides use the same slot, so the index moves on after the second of them.
      dcIndex = (dcIndex + 1) % 1024;
    } else if (dcType == 2) {
      left = HighPass(prevInLeft, prevOutLeft, left);
      right = HighPass(prevInRight, prevOutRight, right);
    }
  }

  double left = 0, right = 0;

 private:
  // Segment actions: 0 slide up, 1 slide down, 2 hold at 0, 3 hold at 31.
  static constexpr int kSegments[16][2] = {{1, 2}, {1, 2}, {1, 2}, {1, 2}, {0, 2}, {0, 2},
                                           {0, 2}, {0, 2}, {1, 1}, {1, 2}, {1, 0}, {1, 3},
                                           {0, 0}, {0, 3}, {0, 1}, {0, 2}};

  void ResetSegment() {
    const int a = kSegments[envShape][envSegment];
    envLevel = a == 1 || a == 3 ? 31 : 0;
  }

  int ToneStep(Channel& c) {
    if (++c.toneCounter >= c.tonePeriod) {
      c.toneCounter = 0;
      c.tone ^= 1;
    }
    return c.tone;
  }

  int NoiseStep() {
    // The register shifts once per 2 * noisePeriod steps, with bit 0 xor bit 3 entering at bit 16.
    if (++noiseCounter >= 2 * noisePeriod) {
      noiseCounter = 0;
      noiseSeed = (noiseSeed >> 1) | (((noiseSeed ^ (noiseSeed >> 3)) & 1) << 16);
    }
    return noiseSeed & 1;
  }

  // Leaving the range 0..31 spends a step on loading the next segment's start. Shape 10 falls to
  // 0, then starts its rise at 0, so 0 is heard twice. Actions 2 and 3 match neither branch and
  // hold the level.
  void EnvelopeStep() {
    if (++envCounter < envPeriod) return;
    envCounter = 0;
    const int a = kSegments[envShape][envSegment];
    if (a == 0 && ++envLevel > 31) {
      envSegment ^= 1;
      ResetSegment();
    } else if (a == 1 && --envLevel < 0) {
      envSegment ^= 1;
      ResetSegment();
    }
  }

  void Mix() {
    const int noise = NoiseStep();
    EnvelopeStep();
    mixLeft = mixRight = 0;
    for (Channel& c : ch) {
      const int out = (ToneStep(c) | c.toneOff) & (noise | c.noiseOff);
      // A fixed volume lands on the odd table entries: volume 15 gives 31, volume 7 gives 15, and
      // a low output gives 1. The envelope level indexes the table directly.
      const int index = c.envOn ? out * envLevel : out * c.volume * 2 + 1;
      mixLeft += dac[index] * c.panLeft;
      mixRight += dac[index] * c.panRight;
    }
  }

  // y0..y3 move on with the side's new mixer output.
  static void Update(Interpolator& in, double v) {
    in.y[0] = in.y[1];
    in.y[1] = in.y[2];
    in.y[2] = in.y[3];
    in.y[3] = v;
    in.c[0] = in.y[1] / 2 + (in.y[0] + in.y[2]) / 4;
    in.c[1] = (in.y[2] - in.y[0]) / 2;
    in.c[2] = (in.y[3] - in.y[1] - (in.y[2] - in.y[0])) / 4;
  }

  // h[0] has no partner and goes unread. The copy must follow the sum, as it overwrites the oldest
  // eight points; it leaves every new point 184 places higher too, where the window finds its
  // history after jumping from 16 back to 192.
  static double Decimate(double* h) {
    double y = h[96] * 0.125;
    for (int k = 1; k <= 95; ++k) y += (h[96 - k] + h[96 + k]) * kAyumiDecimation[k];
    for (int i = 0; i < 8; ++i) h[184 + i] = h[i];
    return y;
  }

  // sum is kept equal to the total of the ring by swapping the oldest value for v, so the mean
  // already includes v.
  double Average(double& sum, std::array<double, 1024>& delay, double v) {
    sum += v - delay[dcIndex];
    delay[dcIndex] = v;
    return v - sum / 1024;
  }

  double HighPass(double& prevIn, double& prevOut, double v) {
    const double y = v - prevIn + highPassR * prevOut;
    prevIn = v;
    prevOut = y;
    return y;
  }

  int sampleRate = 44100, dcType = 1;
  std::array<Channel, 3> ch{};
  int noisePeriod = 1, noiseCounter = 0, noiseSeed = 1;
  int envCounter = 0, envPeriod = 1, envShape = 0, envSegment = 0, envLevel = 0;
  std::array<double, 32> dac{};
  double step = 0, x = 0;
  Interpolator leftIn, rightIn;
  double mixLeft = 0, mixRight = 0;
  std::array<double, 384> firLeft{}, firRight{};
  int firIndex = 0;
  double sumLeft = 0, sumRight = 0;
  std::array<double, 1024> delayLeft{}, delayRight{};
  int dcIndex = 0;
  double highPassR = 0, prevInLeft = 0, prevOutLeft = 0, prevInRight = 0, prevOutRight = 0;
};

}  // namespace nebrix::test_support
