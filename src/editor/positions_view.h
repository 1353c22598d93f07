// How the positions list draws its cells: one cell per position plus the empty cells after the
// list, the pattern number, the loop mark, the colour marks and the selected range.
#pragma once

#include <string>

#include "editor/theme_colours.h"
#include "model/module.h"

namespace nebrix {

// The background of colour mark 0..13 (anything else draws as mark 0).
TRgb PositionMarkColour(int mark);

struct TPositionCell {
  std::string text;  // the pattern number; empty past the end (drawn as three small dots)
  bool pastEnd = false;
  TRgb background = 0xFFFFFF;
  TRgb foreground = 0x000000;
  bool loopMark = false;
  TRgb loopMarkColour = 0xA40D0D;
  bool selectedMark = false;  // the marker under the selected position
};

// The cell of position index; selection is the range first..last (inclusive).
TPositionCell PositionCellStyle(const TPositionList& positions, int index, int selFirst,
                                int selLast);

// Columns of a grid boxWidth pixels wide with cells of cellWidth: enough to fill the box and at
// least one more than the list length.
int PositionColumnCount(int length, int boxWidth, int cellWidth);

}  // namespace nebrix
