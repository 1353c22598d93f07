// The windowed-sinc low-pass that the quality engine runs on every tick before it averages the
// ticks into output samples: it cuts what lies above half the output sample rate.
#pragma once

#include <array>
#include <cstdint>

namespace nebrix {

class TFirFilter {
 public:
  static constexpr int kMinOrder = 16;
  static constexpr int kMaxOrder = 512;
  static constexpr int kScaleBits = 24;
  // A ring of the last order + 1 values, each stored twice (at i and at i + order + 1), so that
  // the values from the newest back lie in one run without a wrap.
  using TRing = std::array<int32_t, 2 * (kMaxOrder + 1)>;

  // Orders are the powers of two 16..512.
  static bool ValidOrder(int order);

  // Recomputes the coefficients for the order, the output rate and the chip clock.
  void Build(int order, int sampleRate, int chipClock);
  // Empties both rings and resets their index.
  void Clear();

  int Order() const { return order_; }
  int32_t Coefficient(int i) const { return k_[i]; }

  // One step: stores x in the ring and returns the filtered value; the ring index advances.
  int32_t Filter(int32_t x, TRing& ring);
  // Filters both sides; both rings advance together by one position.
  void FilterStereo(int32_t& left, int32_t& right) {
    const int index = index_;
    left = Filter(left, ringL_);
    index_ = index;
    right = Filter(right, ringR_);
  }
  int32_t FilterMono(int32_t x) { return Filter(x, ringL_); }

 private:
  int order_ = 32;
  int index_ = 0;
  // The coefficients read the same from both ends, so pairs of values share a multiplication.
  bool symmetric_ = false;
  std::array<int32_t, kMaxOrder + 1> k_{};
  TRing ringL_{};
  TRing ringR_{};
};

}  // namespace nebrix
