// The pattern editor control (TTracks): shows one pattern of the module through its view
// model, painting the whole frame into a back buffer in one step and copying it to the screen.
#pragma once

#include <QImage>
#include <QWidget>

#include "editor/pattern_view.h"
#include "editor/theme_colours.h"
#include "model/module.h"

namespace nebrix {

class TTracks : public QWidget {
  Q_OBJECT

 public:
  explicit TTracks(QWidget* parent = nullptr);

  TPatternView& View() { return view_; }
  const TPatternView& View() const { return view_; }

  void SetModule(const TModule* module) { module_ = module; }
  // The shown pattern and the selected position (its neighbours' tails are shown).
  void SetPattern(int pattern, int position);
  int Pattern() const { return pattern_; }
  void SetTheme(const TColorTheme& theme);
  // Measures the font: character size, client width, back buffer.
  void SetPatternFont(const QFont& font);

  // While the module plays in this window: the played line on the cursor row.
  void ShowPlayingLine(int position, int line, int pattern);

  // Renders the frame into the back buffer and, unless BlitDeferred, shows it.
  void Repaint();
  const QImage& BackBuffer() const { return backBuffer_; }

  bool RedrawSuspended = false;
  bool BlitDeferred = false;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // The help text of the column under the cursor, lines joined by line breaks.
  QString HelpText() const;

 signals:
  void CursorMoved();
  void HelpTextChanged(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void Execute(const TPatternFrame& frame);
  void MoveLine(int delta);
  void MoveColumn(int direction);
  void CursorWasMoved();
  int PatternLength() const;

  TPatternView view_;
  TColorTheme theme_ = DefaultColorTheme();
  const TModule* module_ = nullptr;
  int pattern_ = 0;
  int position_ = 0;
  QFont font_;
  int ascent_ = 0;
  QImage backBuffer_;
};

}  // namespace nebrix
