// The arrangement of the module windows in the main window, as plain arithmetic: one window
// alone fills the frame; several stand side by side in one row ordered by their left edges; the
// frame follows the row's width inside the screen's work area.
#pragma once

#include <vector>

namespace nebrix {

inline constexpr int kMinimumFrameHeight = 570;
// Space kept right of the row and below the usable height.
inline constexpr int kRowMargin = 5;

struct TLayoutChild {
  int left = 0;
  int width = 0;
  bool closing = false;
};

struct TRowLayout {
  std::vector<int> order;  // indices into the children, sorted by left edge, closing ones out
  std::vector<int> lefts;  // the new left edge of each window in `order`
  int rowWidth = 0;        // sum of the widths plus the margin
};

// Sorts by left edge (a stable sort keeps the list order among equal edges) and places the
// windows one after another from 0, or centred when the frame is maximized and the row is
// narrower than the client area.
TRowLayout ArrangeRow(const std::vector<TLayoutChild>& children, bool frameMaximized,
                      int clientWidth);

// The client width the frame wants: with no window the remembered area width, with one its
// width, with several the row width.
int WantedClientWidth(const std::vector<TLayoutChild>& children, int childAreaWidth);

struct TSpan {
  int x = 0;
  int width = 0;
};

// Keeps a frame of the wanted width inside the work area: it moves left as far as needed, and
// when even that is not enough it starts at the work area's left and takes its width.
TSpan FitFrameInWorkArea(int frameX, int wantedWidth, TSpan workArea);

}  // namespace nebrix
