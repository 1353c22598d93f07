/*
 * Integer low-pass for a signal at an eighth of the chip clock: Build designs windowed-sinc taps
 * that cut at half the output rate, and Filter convolves each new value with them.
 */
#include "chip/fir_filter.h"

#include <cmath>
#include <numbers>

namespace nebrix {

bool TFirFilter::ValidOrder(int order) {
  return order >= kMinOrder && order <= kMaxOrder && (order & (order - 1)) == 0;
}

void TFirFilter::Build(int order, int sampleRate, int chipClock) {
  if (!ValidOrder(order)) return;
  const double pi = std::numbers::pi;
  const int n = order;
  const int half = n / 2;
  const double d = sampleRate * pi / static_cast<double>(chipClock / 8);
  std::array<double, kMaxOrder + 1> h{};
  double sum = 0;
  for (int i = 0; i <= n; ++i) {
    if (i == half) {
      // The limit of sin(f * d) / f at f = 0.
      h[i] = d;
    } else {
      const double f = i - half;
      h[i] = std::sin(f * d) / f * (0.54 - 0.46 * std::cos(2 * pi * i / n));
    }
    sum += h[i];
  }
  k_.fill(0);
  // Dividing by the sum gives unity gain at zero frequency, up to rounding.
  for (int i = 0; i <= n; ++i)
    k_[i] = static_cast<int32_t>(std::nearbyint(h[i] / sum * (1 << kScaleBits)));
  symmetric_ = true;
  for (int i = 0; i <= n; ++i) symmetric_ = symmetric_ && k_[i] == k_[n - i];
  // Slot positions depend on the order, so a new one discards the history.
  if (n != order_) {
    order_ = n;
    Clear();
  }
}

void TFirFilter::Clear() {
  ringL_.fill(0);
  ringR_.fill(0);
  index_ = 0;
}

int32_t TFirFilter::Filter(int32_t x, TRing& ring) {
  const int n = order_;
  const int start = index_;
  ring[start] = x;
  // With n = 4 and start = 1, slots 1 and 6 are written and slots 2..6 read, so the window never
  // wraps.
  ring[start + n + 1] = x;
  // newest[-j] is the value of j steps ago.
  const int32_t* newest = &ring[start + n + 1];
  int64_t acc = 0;
  if (symmetric_) {
    // The sum is of integers, so grouping the pairs changes nothing.
    const int half = n / 2;
    for (int j = 0; j < half; ++j) acc += (int64_t{newest[-j]} + newest[j - n]) * k_[j];
    acc += int64_t{newest[-half]} * k_[half];
  } else {
    for (int j = 0; j <= n; ++j) acc += int64_t{newest[-j]} * k_[j];
  }
  index_ = start == n ? 0 : start + 1;
  // Division rounds towards zero, where a shift would round down.
  return static_cast<int32_t>(acc / (int64_t{1} << kScaleBits));
}

}  // namespace nebrix
