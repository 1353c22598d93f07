// Output samples of the ayumi engine: a mixed value, clamped to -1.6..1.6, is scaled for the
// sample width, rounded to the nearest integer (halves to even) and stored little-endian. The
// sound output and the WAV export write their samples through this.
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace nebrix {

inline constexpr double kFloatSampleLimit = 1.6;

// The factor of each width: 16, 24 or 32 bits.
constexpr double FloatSampleScale(int bits) {
  return bits == 24 ? 5242879.0 : bits == 32 ? 1342177279.0 : 20479.0;
}

// Rounds to the nearest integer, halves to even, for values within the 32-bit range.
inline int32_t RoundToInt32(double v) {
#if defined(__SSE2__)
  // The conversion rounds by the current mode, which the program leaves at nearest-even.
  return _mm_cvtsd_si32(_mm_set_sd(v));
#else
  return static_cast<int32_t>(std::nearbyint(v));
#endif
}

// Stores v (already clamped) as one sample of `bits` bits (16, 24 or 32); returns the position
// after it.
inline uint8_t* PutFloatSample(uint8_t* out, double v, int bits) {
  const auto u = static_cast<uint32_t>(RoundToInt32(v * FloatSampleScale(bits)));
  out[0] = static_cast<uint8_t>(u);
  out[1] = static_cast<uint8_t>(u >> 8);
  if (bits == 16) return out + 2;
  out[2] = static_cast<uint8_t>(u >> 16);
  if (bits == 24) return out + 3;
  out[3] = static_cast<uint8_t>(u >> 24);
  return out + 4;
}

}  // namespace nebrix
