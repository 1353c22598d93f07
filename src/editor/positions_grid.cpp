/*
 * Draws a module's position list as one row of equal cells and turns clicks, drags and wheel turns
 * into a selection. The scroll offset firstVisible_ links both directions: painting starts at that
 * cell, and CellAt adds it back to a mouse x. PositionCellStyle and PositionColumnCount decide the
 * look and the number of the cells, leaving geometry and input here. Select does not emit
 * PositionSelected; the press and wheel handlers do that after calling it.
 */
#include "editor/positions_grid.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include "editor/positions_view.h"

namespace nebrix {

namespace {

QColor ToColor(TRgb c) {
  return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

}  // namespace

TPositionsGrid::TPositionsGrid(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setToolTip("Position list");
  SetPositionSize(2);
}

// Only the pointer is kept, so the module must stay alive while it is set. Null leaves an empty
// background and limits the selection to cell 0.
void TPositionsGrid::SetModule(const TModule* module) {
  module_ = module;
  update();
}

void TPositionsGrid::SetPositionSize(int step) {
  static constexpr int kPoints[6] = {8, 10, 12, 14, 16, 18};
  font_ = QFont("DejaVu Sans", kPoints[std::clamp(step, 0, 5)]);
  font_.setBold(true);
  QFontMetrics fm(font_);
  cellWidth_ = 3 * fm.horizontalAdvance(QLatin1Char('0')) + 4;
  cellHeight_ = fm.height() + 10;  // room for the marks above and below the number
  // The extra pixel holds the bottom border, which drawRect puts at y = cellHeight_.
  setFixedHeight(cellHeight_ + 1);
  updateGeometry();
  update();
}

QSize TPositionsGrid::sizeHint() const {
  return {cellWidth_ * 16, cellHeight_ + 1};
}

QSize TPositionsGrid::minimumSizeHint() const {
  return {cellWidth_ * 4, cellHeight_ + 1};
}

int TPositionsGrid::Limit() const {
  int length = module_ ? module_->Positions.Length : 0;
  return std::min(length, kMaxPositions - 1);  // the empty cell after the list, if there is room
}

// Counts whole cells only, so a cell cut off at the right edge still makes Select scroll.
int TPositionsGrid::VisibleCells() const {
  return std::max(1, width() / cellWidth_);
}

int TPositionsGrid::ColumnCount() const {
  return PositionColumnCount(module_ ? module_->Positions.Length : 0, width(), cellWidth_);
}

// With 41 columns and 10 visible cells the index is limited to 31. An unchanged index returns
// before ScrollChanged, so a scroll bar that passes the value back causes no loop.
void TPositionsGrid::SetFirstVisible(int index) {
  int maxFirst = std::max(0, ColumnCount() - VisibleCells());
  index = std::clamp(index, 0, maxFirst);
  if (index == firstVisible_) return;
  firstVisible_ = index;
  update();
  emit ScrollChanged();
}

void TPositionsGrid::Select(int index) {
  index = std::clamp(index, 0, Limit());
  selFirst_ = selLast_ = index;
  // Scrolls just far enough: with 10 visible cells from 0, index 12 makes 3 the first cell.
  if (index < firstVisible_)
    SetFirstVisible(index);
  else if (index >= firstVisible_ + VisibleCells())
    SetFirstVisible(index - VisibleCells() + 1);
  update();
}

int TPositionsGrid::CellAt(int x) const {
  return firstVisible_ + x / cellWidth_;
}

void TPositionsGrid::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  if (!module_) return;
  p.setFont(font_);
  const int columns = ColumnCount();
  for (int c = firstVisible_; c < columns; ++c) {
    const int x = (c - firstVisible_) * cellWidth_;
    if (x > width()) break;
    TPositionCell cell = PositionCellStyle(module_->Positions, c, selFirst_, selLast_);
    QRect r(x, 0, cellWidth_ - 1, cellHeight_);
    p.fillRect(r, ToColor(cell.background));
    p.setPen(QColor(0xB0, 0xB0, 0xB8));
    p.drawRect(QRect(x, 0, cellWidth_ - 1, cellHeight_));
    if (cell.pastEnd) {
      p.setPen(Qt::NoPen);
      p.setBrush(cell.background == 0xFFFFFF ? QColor(0x90, 0x90, 0x98) : QColor(Qt::white));
      for (int d = -1; d <= 1; ++d)
        p.drawEllipse(QPoint(r.center().x() + d * 5, r.center().y()), 1, 1);
      // drawRect of the next cell would otherwise fill its area with the dot brush.
      p.setBrush(Qt::NoBrush);
      continue;
    }
    p.setPen(ToColor(cell.foreground));
    p.drawText(r, Qt::AlignCenter, QString::fromStdString(cell.text));
    p.setRenderHint(QPainter::Antialiasing);
    if (cell.loopMark) {  // a small triangle pointing down at the top
      QPainterPath tri;
      int cx = r.center().x();
      tri.moveTo(cx - 4, 1);
      tri.lineTo(cx + 4, 1);
      tri.lineTo(cx, 5);
      tri.closeSubpath();
      p.fillPath(tri, ToColor(cell.loopMarkColour));
    }
    if (cell.selectedMark) {  // and one pointing up at the bottom
      QPainterPath tri;
      int cx = r.center().x(), b = cellHeight_ - 1;
      tri.moveTo(cx - 4, b);
      tri.lineTo(cx + 4, b);
      tri.lineTo(cx, b - 4);
      tri.closeSubpath();
      p.fillPath(tri, Qt::white);
    }
    p.setRenderHint(QPainter::Antialiasing, false);
  }
}

void TPositionsGrid::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (event->button() != Qt::LeftButton) return;
  int c = CellAt(static_cast<int>(event->position().x()));
  if (c > Limit()) return;
  Select(c);
  emit PositionSelected(selFirst_);
}

// selFirst_ stays as the anchor, so selLast_ may end up below it; PositionCellStyle sorts the two.
// Dragging does not emit PositionSelected.
void TPositionsGrid::mouseMoveEvent(QMouseEvent* event) {
  if (!rangeAllowed_ || !(event->buttons() & Qt::LeftButton)) return;
  int c = std::clamp(CellAt(static_cast<int>(event->position().x())), 0, Limit());
  if (c != selLast_) {
    selLast_ = c;
    update();
  }
}

// A notch is 120 units, and turning up moves towards the start. The target stops at the last real
// position, while a click may also pick the empty cell after it.
void TPositionsGrid::wheelEvent(QWheelEvent* event) {
  int notches = event->angleDelta().y() / 120;
  if (notches != 0 && module_ && module_->Positions.Length > 0) {
    int target = std::clamp(selFirst_ - notches, 0, module_->Positions.Length - 1);
    Select(target);
    emit PositionSelected(selFirst_);
  }
  event->accept();
}

}  // namespace nebrix
