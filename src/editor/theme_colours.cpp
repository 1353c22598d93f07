/*
 * Supplies the built-in theme and mixes packed RGB colours one component at a time.
 */
#include "editor/theme_colours.h"

#include <cmath>

namespace nebrix {

const TColorTheme& DefaultColorTheme() {
  // The values follow the order of TThemeColour, so a new enum entry needs its colour at the same
  // place.
  static const TColorTheme theme{
      "Default",
      {0xFFFFFF, 0x4256A2, 0xEFEFEF, 0xFFFFFF, 0xF5F5F5, 0x7D7D88, 0x798EAB, 0x54545C, 0x8D8D95,
       0x454455, 0xECEDD1, 0x414050, 0x515A6F, 0xFFFED9, 0x477C80, 0xFFFED9, 0x1F1C65, 0xFFFED9,
       0x5A5E74, 0xFFFED9, 0x536B71, 0xFFFED9, 0x8E8E9F, 0x8E8E9F, 0xFEFFFA, 0x4256A2, 0x766A66,
       0x6D7484, 0x5C4845, 0xFFFED9, 0x766A66, 0x515A6F, 0x92929A, 0x766A66, 0x515A6F, 0x221C1C}};
  return theme;
}

TRgb Blend(TRgb c, TRgb toward, double t) {
  TRgb out = 0;
  // Half of black and white gives 127.5 per component, rounded to 128: 0x808080.
  for (int shift = 0; shift <= 16; shift += 8) {
    double a = (c >> shift) & 0xFF;
    double b = (toward >> shift) & 0xFF;
    auto v = static_cast<TRgb>(std::lround(b * t + a * (1 - t)));
    out |= (v & 0xFF) << shift;
  }
  return out;
}

}  // namespace nebrix
