/*
 * Turns position list data into plain colours, texts and flags for one cell at a time, and
 * computes how many columns a grid needs.
 */
#include "editor/positions_view.h"

#include <algorithm>

namespace nebrix {

TRgb PositionMarkColour(int mark) {
  static constexpr TRgb kMarks[14] = {0xFFFFFF, 0xBA2525, 0x30833A, 0x3E4895, 0xA55829,
                                      0x994891, 0x727272, 0x0E8C8F, 0x000000, 0xFFFF8C,
                                      0xFFCDCD, 0xFACAFF, 0xB7FFB9, 0xC6C6FF};
  return mark >= 0 && mark < 14 ? kMarks[mark] : kMarks[0];
}

TPositionCell PositionCellStyle(const TPositionList& positions, int index, int selFirst,
                                int selLast) {
  TPositionCell cell;
  bool selected = index >= std::min(selFirst, selLast) && index <= std::max(selFirst, selLast);
  // Checked before Colors and Value are read; cells past the end keep the white default unless
  // selected.
  if (index < 0 || index >= positions.Length || index >= kMaxPositions) {
    cell.pastEnd = true;
    if (selected) {
      cell.background = 0x062142;
      cell.foreground = 0xFFFFFF;
    }
    return cell;
  }
  int mark = positions.Colors[index];
  if (mark < 0 || mark > 13) mark = 0;
  cell.text = std::to_string(positions.Value[index]);
  cell.background = PositionMarkColour(mark);
  // Marks 1 to 8 have dark backgrounds and take white text; 0 and 9 to 13 take black.
  bool dark = mark >= 1 && mark <= 8;
  cell.foreground = dark ? 0xFFFFFF : 0x000000;
  cell.loopMark = index == positions.Loop;
  cell.loopMarkColour = mark == 0 && !selected ? 0xA40D0D : 0xFFFFFF;
  if (selected) {
    cell.background = 0x062142;
    cell.foreground = 0xFFFFFF;
    cell.selectedMark = true;
  }
  return cell;
}

// The box width rounds up to whole cells: 310 pixels at 30 give 11 columns, but 20 positions need
// 21.
int PositionColumnCount(int length, int boxWidth, int cellWidth) {
  int fill = cellWidth > 0 ? (boxWidth + cellWidth - 1) / cellWidth : 0;
  return std::max(fill, std::min(length, kMaxPositions) + 1);
}

}  // namespace nebrix
