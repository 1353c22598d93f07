// The fast ayumi engine against the plain transcription of its formulas, over long runs of busy
// registers: every 16-bit sample within one step.
#include "ayumi_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

#include "chip/ayumi.h"

namespace nebrix {
namespace {

using test_support::TAyumiReference;

struct TRun {
  bool isYM;
  int sampleRate;
  int dcType;
  int clock;
  int seconds;
};

// Registers that change every interrupt: all periods, mixer bits, fixed and envelope levels,
// and a new envelope shape at about one interrupt in four.
class TBusyRegisters {
 public:
  TRegisters Next() {
    TRegisters r;
    r.ToneA = static_cast<uint16_t>(Rand() & 0xFFF);
    r.ToneB = static_cast<uint16_t>(Rand() & 0x3FF);
    r.ToneC = static_cast<uint16_t>(Rand() & 0xFF);
    r.Noise = static_cast<uint8_t>(Rand() & 31);
    r.Mixer = static_cast<uint8_t>(Rand() & 63);
    r.AmplitudeA = static_cast<uint8_t>(Rand() & 31);
    r.AmplitudeB = static_cast<uint8_t>(Rand() & 31);
    r.AmplitudeC = static_cast<uint8_t>(Rand() & 31);
    r.Envelope = static_cast<uint16_t>(Rand() & (Rand() & 1 ? 0x0F : 0x3FF));
    r.EnvShape = (Rand() & 3) ? kNoNewShape : static_cast<uint8_t>(Rand() & 15);
    return r;
  }

 private:
  uint32_t Rand() {
    seed_ = seed_ * 1103515245u + 12345u;
    return seed_ >> 8;
  }
  uint32_t seed_ = 20240611;
};

long Quantized(double v) {
  return std::lrint(v * 20479);
}

// Runs both engines over the same registers; the fast one in blocks of one interrupt (of
// varying length, odd ones included) or, when `oneByOne`, frame by frame. Returns the largest
// difference of the 16-bit samples and fills `levels` with the samples heard.
long LargestDifference(const TRun& run, bool oneByOne, std::set<long>& levels) {
  TAyumi fast;
  fast.Configure(run.isYM, run.sampleRate, run.dcType, run.clock);
  TAyumiReference ref;
  ref.Configure(run.isYM, run.sampleRate, run.dcType, run.clock);
  const double pans[3] = {64 / 255.0, 128 / 255.0, 192 / 255.0};
  for (int c = 0; c < 3; ++c) {
    fast.SetPan(c, pans[c], false);
    ref.SetPan(c, pans[c]);
  }
  TBusyRegisters source;
  std::vector<TStereo> block(static_cast<size_t>(run.sampleRate / 50 + 8));
  long largest = 0;
  long frames = 0;
  for (int interrupt = 0; frames < static_cast<long>(run.seconds) * run.sampleRate; ++interrupt) {
    TRegisters regs = source.Next();
    TRegisters copy = regs;
    PushRegisters(fast, regs);
    ref.Push(copy);
    const int n = run.sampleRate / 50 + interrupt % 7;
    if (oneByOne) {
      for (int i = 0; i < n; ++i) {
        fast.Process();
        fast.RemoveDC();
        block[static_cast<size_t>(i)] = TStereo{fast.Left, fast.Right};
      }
    } else {
      fast.ProcessBlock(block.data(), n);
    }
    for (int i = 0; i < n; ++i) {
      ref.Process();
      ref.RemoveDC();
      const TStereo v = block[static_cast<size_t>(i)];
      const long l = Quantized(v[0]);
      largest = std::max(largest, std::labs(l - Quantized(ref.left)));
      largest = std::max(largest, std::labs(Quantized(v[1]) - Quantized(ref.right)));
      levels.insert(l);
    }
    frames += n;
  }
  return largest;
}

TEST(AyumiReference, FastEngineStaysWithinOneStepOfThePlainFormulas) {
  const TRun runs[] = {
      {true, 44100, kDCAyumi, 1750000, 20}, {false, 22050, kDCKorvel, 1773400, 20},
      {true, 192000, kDCOff, 3546800, 4},   {false, 48000, kDCAyumi, 1000000, 10},
      {true, 8000, kDCKorvel, 3546800, 20},  // more chip steps per frame than usual
  };
  for (const TRun& run : runs) {
    std::set<long> levels;
    EXPECT_LE(LargestDifference(run, false, levels), 1)
        << "rate " << run.sampleRate << " clock " << run.clock;
    // The registers keep the output busy: a run of near silence would prove nothing.
    EXPECT_GT(levels.size(), 2000u) << "rate " << run.sampleRate;
  }
}

TEST(AyumiReference, FrameByFrameMatchesToo) {
  std::set<long> levels;
  EXPECT_LE(LargestDifference({true, 44100, kDCAyumi, 1750000, 10}, true, levels), 1);
  EXPECT_GT(levels.size(), 2000u);
}

}  // namespace
}  // namespace nebrix
