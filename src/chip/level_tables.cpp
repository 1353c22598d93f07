/*
 * Gives each channel a left and a right weight from its panning and scales the 32 chip amplitudes
 * by them, with a common factor chosen so that the heavier side's weights together span the output
 * range. The volume curve is applied to the finished tables, so mixing needs only lookups and
 * additions.
 */
#include "chip/level_tables.h"

#include <algorithm>
#include <cmath>

#include "chip/chip_tables.h"

namespace nebrix {

namespace {

// Rounds to the nearest integer, halves to even (the default floating-point rounding mode).
int32_t RoundEven(double v) {
  return static_cast<int32_t>(std::nearbyint(v));
}

}  // namespace

double GlobalVolumeFactor(int volume) {
  return std::pow(2.0, static_cast<double>(volume) / kGlobalVolumeMax) - 1.0;
}

TLevelTables BuildLevelTables(const TMixSetup& setup) {
  std::array<int, 3> wl{}, wr{};
  for (int c = 0; c < 3; ++c) {
    const int pan = std::clamp(setup.Pan[c], 0, 255);
    wl[c] = 255 - pan;
    wr[c] = pan;
  }
  const int sumL = wl[0] + wl[1] + wl[2];
  const int sumR = wr[0] + wr[1] + wr[2];
  int m;
  if (setup.Stereo) {
    m = std::max(sumL, sumR);
  } else {
    // Mono mixes only the left tables, each carrying the channel's whole weight.
    m = sumL + sumR;
    for (int c = 0; c < 3; ++c) wl[c] += wr[c];
  }
  if (m == 0) m = 1;
  // With pans 64, 128, 192 the side sums are 381 and 384, so 16-bit stereo gives k = 32767 * 255 /
  // 384 = 21759. In mono m is 765 whatever the panning.
  const int k = ((setup.EightBit ? 127 : 32767) * 255) / m;

  const auto level = [k](int weight, int32_t amplitude) {
    return RoundEven(RoundEven(weight / 255.0 * amplitude) / 65535.0 * k);
  };
  TLevelTables t;
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 32; ++i) {
      const int32_t v = ChipAmplitude(setup.ChipType == kChipAY ? kChipAY : kChipYM, i);
      t.Left[c][i] = level(wl[c], v);
      t.Right[c][i] = level(wr[c], v);
    }
  }

  const double f = GlobalVolumeFactor(std::clamp(setup.GlobalVolume, 0, kGlobalVolumeMax));
  for (auto* side : {&t.Left, &t.Right})
    for (auto& table : *side)
      for (int32_t& v : table) v = RoundEven(v * f);
  return t;
}

}  // namespace nebrix
