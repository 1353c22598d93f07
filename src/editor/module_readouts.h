// Texts a module window shows about its module: the speed with its tempo, and the position and
// time read-outs of the main window's status bar.
#pragma once

#include <string>

#include "model/module.h"

namespace nebrix {

// "3 / 244": the speed and its tempo in beats per minute at intFreq (thousandths of Hz), four
// lines a beat; "3/1000" when the two numbers have more than four digits together.
std::string SpeedBpmText(int speed, int intFreq);

struct TPositionReadouts {
  std::string counts;  // "module:pattern:total" interrupts
  std::string times;   // "m:ss / m:ss"
};

// The read-outs for line `line` of position `position`. The counts to the line are taken only
// when the shown pattern is the pattern of that position (patternOfPosition); otherwise they
// count from the position's start.
TPositionReadouts PositionReadouts(const TModule& module, int position, int line,
                                   bool patternOfPosition);

// "m:ss" of a number of interrupts at intFreq.
std::string InterruptsToTime(long interrupts, int intFreq);

}  // namespace nebrix
