// Coefficients of the symmetric 192-tap low-pass that brings the ayumi engine's eightfold
// oversampled signal down to the output rate.
#pragma once

#include <array>

namespace nebrix {

inline constexpr int kAyumiDecimationHalf = 96;
extern const std::array<double, kAyumiDecimationHalf> kAyumiDecimation;

}  // namespace nebrix
