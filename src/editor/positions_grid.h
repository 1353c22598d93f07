// The positions list: a one-row grid of the module's positions, scrolled sideways, with the
// selected range, the loop mark and the colour marks.
#pragma once

#include <QWidget>

#include "model/module.h"

namespace nebrix {

class TPositionsGrid : public QWidget {
  Q_OBJECT

 public:
  explicit TPositionsGrid(QWidget* parent = nullptr);

  void SetModule(const TModule* module);
  // Size step 0..5 of the list font (8, 10, 12, 14, 16, 18 points).
  void SetPositionSize(int step);
  int CellWidth() const { return cellWidth_; }

  int Selected() const { return selFirst_; }
  int SelectionLast() const { return selLast_; }
  // Selects one cell (clamped to the list and the empty cell after it) and scrolls to it.
  void Select(int index);
  // Whether a range of cells may be selected by dragging.
  void SetRangeSelection(bool allowed) { rangeAllowed_ = allowed; }

  int FirstVisible() const { return firstVisible_; }
  void SetFirstVisible(int index);
  int VisibleCells() const;
  int ColumnCount() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void PositionSelected(int index);
  void ScrollChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  int CellAt(int x) const;
  int Limit() const;

  const TModule* module_ = nullptr;
  QFont font_;
  int cellWidth_ = 30;
  int cellHeight_ = 24;
  int selFirst_ = 0;
  int selLast_ = 0;
  int firstVisible_ = 0;
  bool rangeAllowed_ = true;
};

}  // namespace nebrix
