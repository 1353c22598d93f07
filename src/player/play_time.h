// Playing times of a module in interrupts, found by walking its positions and lines with the
// speed changes of command B (no sound is computed).
#pragma once

#include "model/module.h"

namespace nebrix {

// Absent patterns count as 64 lines.
inline constexpr int kAbsentPatternLines = 64;

// Interrupts the whole positions list lasts.
long ModuleLength(const TModule& module);
// Interrupts from the start to position p; speed receives the speed in force there.
long PositionStart(const TModule& module, int p, int& speed);
// Interrupts from the start of position p to the start of its line n, starting at `speed`;
// speed receives the speed in force at line n.
long LineOffset(const TModule& module, int p, int& speed, int n);
// The position and line being played t interrupts after the start; position -1 past the end.
void TimeToPosition(const TModule& module, long t, int& position, int& line);

}  // namespace nebrix
