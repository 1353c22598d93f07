/*
 * Computes window positions and frame widths from plain numbers, without touching any window.
 * Closing windows take no space in either the row or the wanted width.
 */
#include "shell/window_layout.h"

#include <algorithm>
#include <numeric>

namespace nebrix {

TRowLayout ArrangeRow(const std::vector<TLayoutChild>& children, bool frameMaximized,
                      int clientWidth) {
  TRowLayout row;
  for (int i = 0; i < static_cast<int>(children.size()); ++i)
    if (!children[i].closing) row.order.push_back(i);
  std::stable_sort(row.order.begin(), row.order.end(),
                   [&](int a, int b) { return children[a].left < children[b].left; });
  int total = 0;
  for (int i : row.order) total += children[i].width;
  row.rowWidth = total + kRowMargin;
  // Centring uses the bare total, without the margin: widths 300 and 400 in a client of 1000 start
  // at 500 - 350 = 150, giving lefts 150 and 450.
  int x = frameMaximized && total < clientWidth ? clientWidth / 2 - total / 2 : 0;
  for (int i : row.order) {
    row.lefts.push_back(x);
    x += children[i].width;
  }
  return row;
}

int WantedClientWidth(const std::vector<TLayoutChild>& children, int childAreaWidth) {
  std::vector<const TLayoutChild*> open;
  for (const auto& c : children)
    if (!c.closing) open.push_back(&c);
  if (open.empty()) return childAreaWidth;
  if (open.size() == 1) return open.front()->width;
  int total = 0;
  for (auto* c : open) total += c->width;
  return total + kRowMargin;
}

TSpan FitFrameInWorkArea(int frameX, int wantedWidth, TSpan workArea) {
  const int areaRight = workArea.x + workArea.width;
  if (wantedWidth >= workArea.width) return {workArea.x, workArea.width};
  int x = frameX;
  // The width is below the area's here, so this shift cannot pass its left edge: x 1500, width
  // 600, right edge 1920 gives 1320.
  if (x + wantedWidth > areaRight) x = areaRight - wantedWidth;
  return {x, wantedWidth};
}

}  // namespace nebrix
