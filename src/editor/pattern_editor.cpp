/*
 * Turns keys, clicks and wheel notches into cursor moves on the view model, then runs the drawing
 * operations the view renders through QPainter. A move changes the view first and then goes
 * through CursorWasMoved, which repaints and emits the help text and the move. Playback takes a
 * shorter path: ShowPlayingLine repaints but emits nothing. SetPattern only stores its numbers, so
 * the screen follows at the next Repaint.
 */
#include "editor/pattern_editor.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QWheelEvent>

namespace nebrix {

namespace {

QColor ToColor(TRgb c) {
  return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

}  // namespace

TTracks::TTracks(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  // With this attribute Qt does not clear the widget before painting, so paintEvent has to cover
  // the whole area on both of its paths.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setToolTipDuration(9000);
  QFont f("Consolas", 15);
  f.setBold(true);
  f.setStyleHint(QFont::Monospace);
  SetPatternFont(f);
}

void TTracks::SetPattern(int pattern, int position) {
  pattern_ = pattern;
  position_ = position;
}

void TTracks::SetTheme(const TColorTheme& theme) {
  theme_ = theme;
  Repaint();
}

void TTracks::SetPatternFont(const QFont& font) {
  font_ = font;
  QFontMetrics fm(font_);
  view_.CharWidth = std::max(1, fm.horizontalAdvance(QLatin1Char('0')));
  view_.CharHeight = std::max(1, fm.height());
  ascent_ = fm.ascent();
  setFixedWidth(view_.ClientWidth());
  // Rows are counted from CharHeight, so this comes after the measuring. Dropping the buffer makes
  // paintEvent show plain background until a Repaint has rendered with the new cell size.
  view_.ComputeRows(height());
  backBuffer_ = QImage();
  updateGeometry();
}

QSize TTracks::sizeHint() const {
  return {view_.ClientWidth(), view_.CharHeight * 24};
}

QSize TTracks::minimumSizeHint() const {
  return {view_.ClientWidth(), view_.CharHeight * 8};
}

int TTracks::PatternLength() const {
  // The result -1 means there is no pattern to move in; MoveLine and mousePressEvent give up on a
  // length of 0 or less.
  if (!module_ || pattern_ < kTestLinePattern || pattern_ >= kMaxPatterns) return -1;
  const TPattern* p = module_->Patterns[pattern_].get();
  return p ? p->Length : -1;
}

void TTracks::Repaint() {
  if (RedrawSuspended || !module_ || width() <= 0 || height() <= 0) return;
  Execute(view_.Render(*module_, pattern_, position_, theme_, width(), height()));
  if (!BlitDeferred) update();
}

// Operations run in list order, so later ones cover earlier ones. A new QImage starts with
// undefined pixels; the full-size fill that Render puts first gives them a value.
void TTracks::Execute(const TPatternFrame& frame) {
  if (backBuffer_.size() != QSize(frame.width, frame.height))
    backBuffer_ = QImage(frame.width, frame.height, QImage::Format_RGB32);
  QPainter p(&backBuffer_);
  p.setFont(font_);
  const int cw = view_.CharWidth, ch = view_.CharHeight;
  for (const TDrawOp& op : frame.ops) {
    switch (op.kind) {
      case TDrawOp::kFill:
        p.fillRect(op.x, op.y, op.w, op.h, ToColor(op.fg));
        break;
      case TDrawOp::kText: {
        const int n = static_cast<int>(op.text.size());
        p.fillRect(op.x, op.y, n * cw, ch, ToColor(op.bg));
        p.setPen(ToColor(op.fg));
        // One character per cell, so that any face keeps the grid.
        for (int i = 0; i < n; ++i)
          if (op.text[i] != ' ')
            p.drawText(op.x + i * cw, op.y + ascent_, QString(QLatin1Char(op.text[i])));
        break;
      }
      case TDrawOp::kInvert:
        // XOR with white turns a colour into its complement, 0x102030 into 0xEFDFCF. The normal
        // mode is put back for the operations that follow.
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        p.fillRect(op.x, op.y, op.w, op.h, Qt::white);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        break;
    }
  }
}

void TTracks::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (backBuffer_.isNull() || backBuffer_.size() != size()) {
    p.fillRect(rect(), ToColor(theme_[kBackground]));
    return;
  }
  p.drawImage(0, 0, backBuffer_);
  // The caret is painted on the widget and not into the buffer, so a focus change needs only
  // update() and no new frame.
  if (hasFocus() && !view_.HasSelection() && !view_.FollowingPlayback) {
    auto c = view_.CaretRect();
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.fillRect(c.x, c.y, c.w, c.h, Qt::white);
  }
}

void TTracks::resizeEvent(QResizeEvent*) {
  // Read before ComputeRows, which puts the cursor back on the centre row. Centring this line
  // afterwards keeps the cursor on it at the new height.
  int line = view_.CurrentLine();
  view_.ComputeRows(height());
  view_.CentreLine = line;
  view_.CollapseSelection();
  Repaint();
}

void TTracks::ShowPlayingLine(int position, int line, int pattern) {
  position_ = position;
  pattern_ = pattern;
  view_.ShowLine(line);
  Repaint();
}

void TTracks::MoveLine(int delta) {
  int length = PatternLength();
  if (length <= 0 || view_.FollowingPlayback) return;
  int line = std::clamp(view_.CurrentLine() + delta, 0, length - 1);
  view_.ShowLine(line);
  CursorWasMoved();
}

// Skips columns that IsCursorColumn rejects: right from column 8 lands on 12, past the rest of the
// note. Beyond either end the cursor stays and no signal is sent.
void TTracks::MoveColumn(int direction) {
  int c = view_.CursorColumn;
  do {
    c += direction;
  } while (c >= 0 && c <= kLastCursorColumn && !IsCursorColumn(c));
  if (c < 0 || c > kLastCursorColumn) return;
  view_.CursorColumn = c;
  view_.CollapseSelection();
  CursorWasMoved();
}

void TTracks::CursorWasMoved() {
  Repaint();
  QString help = HelpText();
  setToolTip(view_.HasSelection() ? QString() : help);
  emit HelpTextChanged(help);
  emit CursorMoved();
}

QString TTracks::HelpText() const {
  QStringList lines;
  for (const auto& l : PatternColumnHelp(view_.CursorColumn, view_.options.decBaseNoise))
    lines << QString::fromStdString(l);
  return lines.join('\n');
}

void TTracks::keyPressEvent(QKeyEvent* event) {
  const int page = std::max(1, view_.VisibleRows / 2);
  switch (event->key()) {
    case Qt::Key_Up:
      MoveLine(-1);
      break;
    case Qt::Key_Down:
      MoveLine(1);
      break;
    case Qt::Key_PageUp:
      MoveLine(-page);
      break;
    case Qt::Key_PageDown:
      MoveLine(page);
      break;
    case Qt::Key_Left:
      MoveColumn(-1);
      break;
    case Qt::Key_Right:
      MoveColumn(1);
      break;
    default:
      QWidget::keyPressEvent(event);
      return;
  }
  event->accept();
}

void TTracks::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (view_.FollowingPlayback || event->button() != Qt::LeftButton) return;
  int length = PatternLength();
  if (length <= 0) return;
  int row = static_cast<int>(event->position().y()) / view_.CharHeight;
  int column = static_cast<int>(event->position().x()) / view_.CharWidth - view_.PrefixWidth();
  int line = view_.CentreLine + row - view_.CentreRow;
  if (line < 0 || line >= length || column < 0 || column > kLastCursorColumn) return;
  // A click on a note's interior or a separator lands on the field to its left.
  while (column > 0 && !IsCursorColumn(column)) --column;
  view_.CursorColumn = column;
  view_.CursorRow = row;
  view_.CollapseSelection();
  CursorWasMoved();
}

void TTracks::wheelEvent(QWheelEvent* event) {
  // Qt counts 120 per notch, positive when turned away from the user, so a delta of 240 moves two
  // lines up.
  int notches = event->angleDelta().y() / 120;
  if (notches != 0) MoveLine(-notches);
  event->accept();
}

void TTracks::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  update();
}

void TTracks::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

}  // namespace nebrix
