// The 36 colours of a colour theme as the editors read them, and the built-in "Default" theme.
// Plain data: the widgets turn these into their toolkit's colours.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace nebrix {

// 0xRRGGBB.
using TRgb = uint32_t;

enum TThemeColour : int {
  kBackground,
  kSelLineBackground,
  kHighlBackground,
  kOutBackground,
  kOutHlBackground,
  kText,
  kSelLineText,
  kHighlText,
  kOutText,
  kLineNum,
  kSelLineNum,
  kHighlLineNum,
  kEnvelope,
  kSelEnvelope,
  kNoise,
  kSelNoise,
  kNote,
  kSelNote,
  kNoteParams,
  kSelNoteParams,
  kNoteCommands,
  kSelNoteCommands,
  kSeparators,
  kOutSeparators,
  kSamOrnBackground,
  kSamOrnSelBackground,
  kSamOrnText,
  kSamOrnSelText,
  kSamOrnLineNum,
  kSamOrnSelLineNum,
  kSamNoise,
  kSamSelNoise,
  kSamOrnSeparators,
  kSamOrnTone,
  kSamOrnSelTone,
  kFullScreenBackground,
  kThemeColourCount
};

struct TColorTheme {
  std::string Name;
  std::array<TRgb, kThemeColourCount> Colours{};

  TRgb operator[](TThemeColour c) const { return Colours[c]; }
};

// The theme in force when nothing else is chosen.
const TColorTheme& DefaultColorTheme();

// Per component, rounded: toward * t + c * (1 - t).
TRgb Blend(TRgb c, TRgb toward, double t);

}  // namespace nebrix
