// The pattern editor's view model: which pattern line sits on which screen row, the cursor and
// its columns, the selection, highlighted and shadowed lines, and the whole frame as a list of
// drawing operations on a character grid. No toolkit here: the widget only executes the frame.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "editor/theme_colours.h"
#include "model/module.h"

namespace nebrix {

// What a cursor column edits.
enum class TPatternField {
  kNone,  // a separator or a note interior: never a cursor position
  kEnvelope,
  kNoise,
  kNote,
  kSample,
  kEnvelopeType,
  kOrnament,
  kVolume,
  kCommand,
  kDelay,
  kParameterHigh,
  kParameterLow,
};

inline constexpr int kPatternTextColumns = 49;  // characters of a line after the prefix
inline constexpr int kLastCursorColumn = 48;
inline constexpr int kNoHighlight = 256;

// Column of the note of display channel k (0..2).
constexpr int NoteColumn(int k) {
  return 8 + 14 * k;
}

// The field at a column counted from the first character after the prefix.
TPatternField FieldOfColumn(int column);
// The display channel (0..2) of a channel column; -1 for the envelope and noise columns.
int DisplayChannelOfColumn(int column);
bool IsCursorColumn(int column);
bool IsNoteColumn(int column);

// The step the "Auto" highlight gives a pattern of this length.
int AutoHighlightStep(int patternLength);

// Whether line is shadowed by shadowed-lines pattern n (0 = none, 1..9).
bool IsShadowedLine(int shadowPattern, int line);

// Drawing operations, in pixels, executed in order: a filled rectangle, a text on the character
// grid drawn opaque (each character fills its cell with bg first), or a rectangle whose colours
// are inverted.
struct TDrawOp {
  enum Kind { kFill, kText, kInvert } kind = kFill;
  int x = 0, y = 0, w = 0, h = 0;  // w, h: rectangles only
  std::string text;
  TRgb fg = 0, bg = 0;  // a fill's colour is fg

  static TDrawOp Fill(int x, int y, int w, int h, TRgb colour) {
    return {kFill, x, y, w, h, {}, colour, 0};
  }
  static TDrawOp Text(int x, int y, std::string text, TRgb fg, TRgb bg) {
    return {kText, x, y, 0, 0, std::move(text), fg, bg};
  }
  static TDrawOp Invert(int x, int y, int w, int h) { return {kInvert, x, y, w, h, {}, 0, 0}; }
};

// What one screen row shows, for the widget's tooltips and for checking a frame.
struct TFrameRow {
  enum Kind { kBlank, kPrevious, kCurrent, kNext } kind = kBlank;
  int line = -1;        // line number in the pattern of its kind; -1 for a blank row
  TRgb background = 0;  // the row's background (a muted channel has its own)
  bool highlighted = false;
  bool shadowed = false;
  bool centre = false;
  std::string text;  // the complete screen text, prefix included; empty for a blank row
};

struct TPatternFrame {
  int width = 0, height = 0;
  std::vector<TDrawOp> ops;
  std::vector<TFrameRow> rows;  // VisibleRows + 1 (the partly visible last row)
};

// The window-level choices the drawing reads.
struct TPatternViewOptions {
  bool decBaseLines = false;
  bool decBaseNoise = false;
  bool envelopeAsNote = false;
  bool disableSeparators = false;
  int centerOffset = 0;
  std::array<int, 3> channelAllocation{0, 1, 2};  // display column k shows chip channel [k]
};

class TPatternView {
 public:
  TPatternViewOptions options;

  int CharWidth = 8;
  int CharHeight = 16;
  int VisibleRows = 0;
  int CentreRow = 0;
  int CentreLine = 0;
  int CursorRow = 0;
  int CursorColumn = 0;
  int AnchorColumn = 0;
  int AnchorLine = 0;
  bool SelectionShown = false;
  int HighlightStep = 4;
  int ShadowPattern = 0;
  std::array<bool, 3> ChannelMuted{};  // per chip channel
  bool FollowingPlayback = false;

  int PrefixWidth() const { return options.decBaseLines ? 4 : 3; }
  // Width of the characters of a row, and the control's client width.
  int TextAreaWidth() const { return (PrefixWidth() + kPatternTextColumns) * CharWidth; }
  int ClientWidth() const { return (PrefixWidth() + kPatternTextColumns) * CharWidth + 2; }

  // Recomputes VisibleRows and CentreRow for a client height and puts the cursor on the centre
  // row.
  void ComputeRows(int clientHeight);
  int CurrentLine() const { return CentreLine + CursorRow - CentreRow; }
  // Chip channel under the cursor (the first display channel's on the envelope and noise
  // columns).
  int ChannelUnderCursor() const;
  bool HasSelection() const { return AnchorColumn != CursorColumn || AnchorLine != CurrentLine(); }
  void ShowSelection();
  void CollapseSelection();
  // patternLength is -1 when the shown pattern does not exist.
  void SelectAll(int patternLength);
  // Puts line on the centre row with the cursor there; the selection collapses.
  void ShowLine(int line);
  // 0 stands for no highlighting. Returns whether the step changed.
  bool SetHighlightStep(int step);
  bool IsHighlighted(int line) const {
    return HighlightStep != kNoHighlight && line % HighlightStep == 0;
  }

  // The screen text of a line, prefix included: "1F .... .. --- .... ...." and so on.
  std::string LineText(const TPatternLine& line, int lineNumber, int noteTable) const;
  std::string LineNumberText(int lineNumber) const;

  // The caret: x, y, width and height in pixels.
  struct TRect {
    int x, y, w, h;
  };
  TRect CaretRect() const;
  // The selection's rectangle on screen, clipped to the visible rows; w = 0 when nothing shows.
  TRect SelectionRect() const;

  // The whole frame for pattern `pattern` shown at position `position` of module.
  TPatternFrame Render(const TModule& module, int pattern, int position, const TColorTheme& theme,
                       int clientWidth, int clientHeight) const;
};

// The help text of a cursor column, one string per line.
std::vector<std::string> PatternColumnHelp(int column, bool decBaseNoise);

}  // namespace nebrix
