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
      h[i] = d;
    } else {
      const double f = i - half;
      h[i] = std::sin(f * d) / f * (0.54 - 0.46 * std::cos(2 * pi * i / n));
    }
    sum += h[i];
  }
  k_.fill(0);
  for (int i = 0; i <= n; ++i)
    k_[i] = static_cast<int32_t>(std::nearbyint(h[i] / sum * (1 << kScaleBits)));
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
  int64_t acc = int64_t{x} * k_[0];
  // Walk back from the newest value, wrapping from 0 to n.
  int j = 1;
  for (int p = start - 1; p >= 0; --p, ++j) acc += int64_t{ring[p]} * k_[j];
  for (int p = n; j <= n; --p, ++j) acc += int64_t{ring[p]} * k_[j];
  index_ = start == n ? 0 : start + 1;
  return static_cast<int32_t>(acc / (int64_t{1} << kScaleBits));
}

}  // namespace nebrix
