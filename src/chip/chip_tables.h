// Output amplitudes of the AY-3-8910 and YM2149 DACs, 16-bit, shared by every render engine.
#pragma once

#include <array>
#include <cstdint>

namespace nebrix {

enum TChipType : int { kChipAY = 1, kChipYM = 2 };

// AY: 16 levels; each serves two consecutive envelope levels.
inline constexpr std::array<int32_t, 16> kAYAmplitudes = {0,     655,   947,   1380,  2012,  2985,
                                                          4227,  7036,  8296,  13434, 19150, 24434,
                                                          32278, 41636, 52794, 65535};

// YM: 32 levels, one per envelope level; a fixed amplitude n sounds at level 2n + 1.
inline constexpr std::array<int32_t, 32> kYMAmplitudes = {
    0,     0,     305,   506,   718,   915,   1114,  1312,  1597,  1946,  2298,
    2647,  3181,  3823,  4460,  5097,  6063,  7280,  8503,  9731,  11578, 13864,
    16147, 18422, 21871, 26242, 30630, 35024, 41626, 49676, 57666, 65535};

// The amplitude of envelope level 0..31 for the chip type.
constexpr int32_t ChipAmplitude(int chipType, int level) {
  return chipType == kChipAY ? kAYAmplitudes[level >> 1] : kYMAmplitudes[level];
}

}  // namespace nebrix
