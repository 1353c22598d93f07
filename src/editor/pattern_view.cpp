/*
 * Maps text columns to pattern fields, keeps the cursor and selection geometry, and renders a
 * pattern as a list of drawing operations with a description of each row. Columns are counted
 * after the line number prefix, and the same layout serves cursor movement, field colours and help
 * texts. Vertical positions hang on one relation: CentreLine is drawn on CentreRow, and other
 * lines follow from their distance to it. ComputeRows has to run after a change of height or
 * character size, before Render uses the row counts. Render itself changes nothing in the view and
 * depends on the order of its operations.
 */
#include "editor/pattern_view.h"

#include <algorithm>
#include <cstdio>

#include "formats/text_lines.h"

namespace nebrix {

namespace {

// The line text of an empty line after the prefix.
constexpr const char* kEmptyTemplate = ".... .. --- .... .... --- .... .... --- .... ....";

// "+" plays normally, " " is shadowed; line d uses character d mod length.
constexpr const char* kShadowPatterns[10] = {"+",   "+ ",   " +",   "+  ",  " + ",
                                             "  +", "+   ", " +  ", "  + ", "   +"};

// Separators drawn as bars, as columns after the prefix; the prefix's own separator is extra.
constexpr int kSeparatorColumns[4] = {4, 7, 21, 35};

}  // namespace

// Envelope takes columns 0-3, noise 5-6, and channels start at 8 with 14 columns each. Column 26
// gives (26 - 8) % 14 = 4, the sample of the second channel. Separators and the second and third
// letter of a note give kNone.
TPatternField FieldOfColumn(int column) {
  if (column >= 0 && column <= 3) return TPatternField::kEnvelope;
  if (column == 5 || column == 6) return TPatternField::kNoise;
  if (column < 8 || column > kLastCursorColumn) return TPatternField::kNone;
  switch ((column - 8) % 14) {
    case 0:
      return TPatternField::kNote;
    case 4:
      return TPatternField::kSample;
    case 5:
      return TPatternField::kEnvelopeType;
    case 6:
      return TPatternField::kOrnament;
    case 7:
      return TPatternField::kVolume;
    case 9:
      return TPatternField::kCommand;
    case 10:
      return TPatternField::kDelay;
    case 11:
      return TPatternField::kParameterHigh;
    case 12:
      return TPatternField::kParameterLow;
    default:
      return TPatternField::kNone;
  }
}

// Returns the place on screen, 0 to 2 from the left, not the module's channel; channelAllocation
// translates between them. The separator after a channel counts to that channel, so column 21
// gives 0.
int DisplayChannelOfColumn(int column) {
  if (column < 8 || column > kLastCursorColumn) return -1;
  return (column - 8) / 14;
}

bool IsCursorColumn(int column) {
  return FieldOfColumn(column) != TPatternField::kNone;
}

bool IsNoteColumn(int column) {
  return FieldOfColumn(column) == TPatternField::kNote;
}

// The test for 5 comes first, so length 60 gives 5 although 3 divides it too; 48 gives 3 and 64
// gives 4.
int AutoHighlightStep(int patternLength) {
  if (patternLength % 5 == 0) return 5;
  if (patternLength % 3 == 0) return 3;
  return 4;
}

bool IsShadowedLine(int shadowPattern, int line) {
  if (shadowPattern <= 0 || shadowPattern > 9 || line < 0) return false;
  std::string_view p = kShadowPatterns[shadowPattern];
  return p[line % p.size()] == ' ';
}

// Only whole rows count: 490 pixels at 20 per row give 24 rows and, with offset 0, centre row 11.
// The cursor returns to the centre row, so a caller that wants to keep its line must save it
// first.
void TPatternView::ComputeRows(int clientHeight) {
  VisibleRows = CharHeight > 0 ? std::max(clientHeight, 0) / CharHeight : 0;
  // A centre offset that would put the centre row above the first row is clamped to row 0.
  CentreRow =
      std::clamp(VisibleRows / 2 - options.centerOffset - 1, 0, std::max(VisibleRows - 1, 0));
  CursorRow = CentreRow;
}

int TPatternView::ChannelUnderCursor() const {
  // Columns left of 8 are clamped to the first displayed channel, so the envelope and noise
  // columns also yield a channel.
  int k = std::clamp((CursorColumn - 8) / 14, 0, 2);
  return options.channelAllocation[k];
}

void TPatternView::ShowSelection() {
  if (!FollowingPlayback) SelectionShown = true;
}

// The anchor is kept as a pattern line and not as a screen row, so it stays on its line when
// CentreLine changes.
void TPatternView::CollapseSelection() {
  AnchorColumn = CursorColumn;
  AnchorLine = CurrentLine();
  SelectionShown = false;
}

// The cursor goes to the first line and the anchor to the last, so the view shows the pattern's
// start. A length of 0 or less selects as if there were 64 lines.
void TPatternView::SelectAll(int patternLength) {
  CentreLine = 0;
  CursorRow = CentreRow;
  CursorColumn = 0;
  AnchorLine = (patternLength > 0 ? patternLength : 64) - 1;
  AnchorColumn = kLastCursorColumn;
  ShowSelection();
}

void TPatternView::ShowLine(int line) {
  CentreLine = line;
  CursorRow = CentreRow;
  CollapseSelection();
}

// Steps of 0 or less and steps above kNoHighlight all become kNoHighlight. The result is true only
// when the stored step changed.
bool TPatternView::SetHighlightStep(int step) {
  int s = step <= 0 ? kNoHighlight : std::min(step, kNoHighlight);
  if (s == HighlightStep) return false;
  HighlightStep = s;
  return true;
}

std::string TPatternView::LineNumberText(int lineNumber) const {
  char buf[8];
  std::snprintf(buf, sizeof buf, options.decBaseLines ? "%.3d" : "%.2X", lineNumber & 0xFFF);
  return buf;
}

// Channels are written in display order, so a field's place in this text is its screen column.
// Render cuts the text at PrefixWidth(), which must therefore equal the number's length plus one
// space.
std::string TPatternView::LineText(const TPatternLine& line, int lineNumber, int noteTable) const {
  TPatternTextOptions o;
  o.decimalNoise = options.decBaseNoise;
  o.envelopeAsNote = options.envelopeAsNote;
  o.noteTable = noteTable;
  o.separator = ' ';
  o.channelOrder = options.channelAllocation;
  return LineNumberText(lineNumber) + " " + PatternLineToText(line, o);
}

TPatternView::TRect TPatternView::CaretRect() const {
  int w = IsNoteColumn(CursorColumn) ? 3 : 1;
  return {(PrefixWidth() + CursorColumn) * CharWidth, CursorRow * CharHeight, w * CharWidth,
          CharHeight};
}

TPatternView::TRect TPatternView::SelectionRect() const {
  int anchorRow = AnchorLine - CentreLine + CentreRow;
  int r0 = std::min(anchorRow, CursorRow), r1 = std::max(anchorRow, CursorRow);
  if (VisibleRows <= 0 || r1 < 0 || r0 > VisibleRows - 1) return {0, 0, 0, 0};
  r0 = std::clamp(r0, 0, VisibleRows - 1);
  r1 = std::clamp(r1, 0, VisibleRows - 1);
  int c0 = std::min(AnchorColumn, CursorColumn), c1 = std::max(AnchorColumn, CursorColumn);
  // The cursor stands on a note's first letter, so a selection ending there is widened to take in
  // all three.
  if (IsNoteColumn(c1)) c1 += 2;
  return {(PrefixWidth() + c0) * CharWidth, r0 * CharHeight, (c1 - c0 + 1) * CharWidth,
          (r1 - r0 + 1) * CharHeight};
}

TPatternFrame TPatternView::Render(const TModule& module, int pattern, int position,
                                   const TColorTheme& theme, int clientWidth,
                                   int clientHeight) const {
  TPatternFrame frame;
  frame.width = clientWidth;
  frame.height = clientHeight;
  // One entry more than the whole rows, for the partly visible row at the bottom. Rows that
  // nothing is drawn on keep their default description.
  frame.rows.resize(std::max(VisibleRows + 1, 0));
  auto& ops = frame.ops;
  const int cw = CharWidth, ch = CharHeight, prefix = PrefixWidth();
  const int textWidth = TextAreaWidth();

  ops.push_back(TDrawOp::Fill(0, 0, clientWidth, clientHeight, theme[kBackground]));
  const TPattern* pat = pattern >= kTestLinePattern && pattern < kMaxPatterns
                            ? module.Patterns[pattern].get()
                            : nullptr;
  if (!pat || clientWidth <= 0 || clientHeight <= 0 || VisibleRows <= 0) return frame;

  auto text = [&](int x, int row, std::string s, TRgb fg, TRgb bg) {
    ops.push_back(TDrawOp::Text(x, row * ch, std::move(s), fg, bg));
  };
  auto hline = [&](int y, TRgb colour) {
    ops.push_back(TDrawOp::Fill(0, y, textWidth, 1, colour));
  };
  const std::string blankPrefix(prefix, ' ');
  // The complete text of a row in one colour, the line number at 3 pixels from the left.
  auto singleColourRow = [&](int row, const std::string& lineText, int lineNumber, TRgb fg,
                             TRgb bg) {
    text(0, row, blankPrefix + lineText.substr(prefix), fg, bg);
    text(3, row, LineNumberText(lineNumber), fg, bg);
  };

  const int length = pat->Length;
  int top = CentreRow - CentreLine;
  int count = std::min(VisibleRows - top, length);
  int first = 0;
  if (top < 0) {
    first = -top;
    count += top;
    top = 0;
  }
  count = std::max(count, 0);
  // Rows above top are written for the previous pattern, so this bound keeps their index within
  // the VisibleRows + 1 entries of frame.rows.
  top = std::min(top, VisibleRows + 1);

  // The neighbouring positions' patterns; a position whose pattern does not exist yet still
  // counts, and its rows are drawn blank in the "out" colours.
  const TPositionList& pos = module.Positions;
  // A position of -1 has neither neighbour, so the pattern is then shown alone.
  bool hasPrevious = position >= 1 && position - 1 < pos.Length;
  bool hasNext = position >= 0 && position + 1 < pos.Length;
  auto neighbour = [&](int p) -> const TPattern* {
    int n = pos.Value[p];
    return n >= 0 && n < kMaxPatterns ? module.Patterns[n].get() : nullptr;
  };
  const TPattern* previous = hasPrevious ? neighbour(position - 1) : nullptr;
  const TPattern* next = hasNext ? neighbour(position + 1) : nullptr;

  // An "out" row of a neighbour: line `line` of p, or a blank out row when p does not exist.
  auto outRow = [&](int row, const TPattern* p, int line, TFrameRow::Kind kind) {
    TFrameRow& info = frame.rows[row];
    info.kind = kind;
    bool hl = IsHighlighted(line);
    TRgb bg = p && hl ? theme[kOutHlBackground] : theme[kOutBackground];
    info.background = bg;
    if (!p) {
      ops.push_back(TDrawOp::Fill(0, row * ch, textWidth, ch, bg));
      return;
    }
    info.line = line;
    info.highlighted = hl;
    info.text = LineText(p->Items[line], line, module.NoteTable);
    singleColourRow(row, info.text, line, theme[kOutText], bg);
  };

  // Rows above line 0.
  int previousStart = top;  // first row of the previous pattern's non-blank rows
  if (hasPrevious) {
    int L = previous ? previous->Length : kMaxPatternLength;
    for (int r = 0; r < top; ++r) {
      int line = L - (top - r);
      if (line < 0) continue;
      if (r < previousStart) previousStart = r;
      outRow(r, previous, line, TFrameRow::kPrevious);
    }
    if (!previous) previousStart = top;  // blank rows carry no separators
  } else if (top > 0) {
    hline(top * ch - 1, theme[kOutSeparators]);
  }

  // The pattern's own rows.
  const bool allMuted = ChannelMuted[0] && ChannelMuted[1] && ChannelMuted[2];
  for (int i = 0; i < count; ++i) {
    const int row = top + i, line = first + i;
    const TPatternLine& pl = pat->Items[line];
    // The centre row has its own colours, which take precedence over highlighting and shadowing.
    const bool centre = row == CentreRow;
    const bool hl = !centre && IsHighlighted(line);
    const bool shadowed = !centre && IsShadowedLine(ShadowPattern, line);
    const std::string lineText = LineText(pl, line, module.NoteTable);
    TFrameRow& info = frame.rows[row];
    info.kind = TFrameRow::kCurrent;
    info.line = line;
    info.centre = centre;
    info.highlighted = hl;
    info.shadowed = shadowed;
    info.text = lineText;
    auto shade = [&](TRgb c, TRgb toward) { return shadowed ? Blend(c, toward, 0.8) : c; };

    TRgb bg;
    if (allMuted) {
      bg = centre ? theme[kSelLineBackground]
           : hl   ? theme[kOutHlBackground]
                  : theme[kOutBackground];
      TRgb fg = shade(centre ? theme[kSelLineText] : theme[kOutText], theme[kBackground]);
      singleColourRow(row, lineText, line, fg, bg);
    } else {
      bg = centre ? theme[kSelLineBackground] : hl ? theme[kHighlBackground] : theme[kBackground];
      TRgb base = centre ? theme[kSelLineText] : hl ? theme[kHighlText] : theme[kText];
      TRgb back = theme[kBackground];
      // The empty line goes down first in the base colour, and fields with a value are then
      // painted over it. Fields left at zero keep the template's dots, so its columns must match
      // those of LineText.
      text(0, row, blankPrefix + kEmptyTemplate, shade(base, back), bg);
      TRgb num = centre ? theme[kSelLineNum] : hl ? theme[kHighlLineNum] : theme[kLineNum];
      text(3, row, LineNumberText(line), shade(num, back), bg);
      if (pl.Envelope != 0)
        text(prefix * cw, row, lineText.substr(prefix, 4),
             shade(centre ? theme[kSelEnvelope] : theme[kEnvelope], back), bg);
      if (pl.Noise != 0)
        text((prefix + 5) * cw, row, lineText.substr(prefix + 5, 2),
             shade(centre ? theme[kSelNoise] : theme[kNoise], back), bg);

      for (int k = 0; k < 3; ++k) {
        // The allocation is clamped because it indexes both the muted flags and the pattern's
        // channels.
        const int chan = std::clamp(options.channelAllocation[k], 0, 2);
        const TChannelLine& cell = pl.Channel[chan];
        const int b = prefix + NoteColumn(k);
        if (ChannelMuted[chan]) {
          TRgb mfg = centre ? theme[kSelLineText] : theme[kOutText];
          TRgb mbg = centre ? theme[kSelLineBackground]
                     : hl   ? theme[kOutHlBackground]
                            : theme[kOutBackground];
          // Takes in the separator cells on both sides, so the muted background runs without a
          // gap: columns 7-21 for the first channel. The last channel has no separator to its
          // right.
          std::string area = " " + lineText.substr(b, 13) + (k < 2 ? " " : "");
          text((b - 1) * cw, row, area, mfg, mbg);
          continue;
        }
        auto field = [&](int offset, int width, TThemeColour sel, TThemeColour normal) {
          text((b + offset) * cw, row, lineText.substr(b + offset, width),
               shade(centre ? theme[sel] : theme[normal], bg), bg);
        };
        if (cell.Note != kNoNote) field(0, 3, kSelNote, kNote);
        if (cell.Sample != 0) field(4, 1, kSelNoteParams, kNoteParams);
        if (cell.Envelope != 0) field(5, 1, kSelNoteParams, kNoteParams);
        if (cell.Ornament != 0) field(6, 1, kSelNoteParams, kNoteParams);
        if (cell.Volume > 0) field(7, 1, kSelNoteParams, kNoteParams);
        if (cell.Command != 0) field(9, 1, kSelNoteCommands, kNoteCommands);
        if (cell.Delay != 0) field(10, 1, kSelNoteCommands, kNoteCommands);
        if (cell.Parameter != 0) field(11, 2, kSelNoteCommands, kNoteCommands);
      }
    }
    info.background = bg;
    // Carries the row's background over the margin beside the text. The vertical edge line at
    // textWidth is added later and so stays visible.
    ops.push_back(TDrawOp::Fill(textWidth - 1, row * ch, 3, ch, bg));
  }

  // Rows below the pattern, the partly visible last row included.
  const int below = top + count;
  int nextEnd = below;  // one past the next pattern's last non-blank row
  // The next pattern may follow only if this pattern's last line is on screen; otherwise the rows
  // below would not adjoin its end.
  const bool lastLineShown = count > 0 && first + count == length;
  if (hasNext && lastLineShown) {
    int nextLength = next ? next->Length : kMaxPatternLength;
    for (int r = below; r <= VisibleRows; ++r) {
      int line = r - below;
      if (line >= nextLength) break;
      outRow(r, next, line, TFrameRow::kNext);
      if (next) nextEnd = r + 1;
    }
  } else if (!hasNext && lastLineShown) {
    hline(below * ch, theme[kOutSeparators]);
  }

  // Separators, in three stretches.
  auto bar = [&](int x, int fromRow, int toRow, TRgb colour) {
    if (toRow > fromRow)
      ops.push_back(TDrawOp::Fill(x, fromRow * ch, 2, (toRow - fromRow) * ch, colour));
  };
  // Splits a bar where the patterns meet, so the neighbours' stretches use the "out" colour and
  // the pattern's own stretch the normal one.
  auto drawBars = [&](int x) {
    bar(x, previousStart, top, theme[kOutSeparators]);
    bar(x, top, below, theme[kSeparators]);
    bar(x, below, nextEnd, theme[kOutSeparators]);
  };
  // The bar after the line number is drawn even when disableSeparators is set.
  drawBars((prefix - 1) * cw + cw / 2);
  if (!options.disableSeparators) {
    for (int c : kSeparatorColumns) drawBars((prefix + c) * cw + cw / 2 - (c == 4 ? 0 : 1));
    const int previousLength = previous ? previous->Length : 0;
    // The previous pattern gets a top border only if its first line is on screen: with top 11 and
    // length 8 it starts on row 3, with length 64 it is cut off and gets none. The next pattern's
    // bottom border follows the same rule.
    if (previous && top - previousLength >= 0 && previousStart < top)
      hline(previousStart * ch, theme[kOutSeparators]);
    const int nextLength = next ? next->Length : 0;
    if (next && nextEnd > below && nextEnd - below == nextLength)
      hline(nextEnd * ch - 1, theme[kOutSeparators]);
  }
  if (clientWidth > textWidth && nextEnd > previousStart)
    ops.push_back(TDrawOp::Fill(textWidth, previousStart * ch, 1, (nextEnd - previousStart) * ch,
                                theme[kOutSeparators]));

  // Comes last because inversion acts on the colours already painted; operations added after it
  // would cover the selection.
  if (SelectionShown) {
    TRect s = SelectionRect();
    if (s.w > 0) ops.push_back(TDrawOp::Invert(s.x, s.y, s.w, s.h));
  }
  return frame;
}

// The choice follows FieldOfColumn, so a column the cursor cannot stand on gives an empty list.
// The autostep lines are added for each field except the two parameter digits.
std::vector<std::string> PatternColumnHelp(int column, bool decBaseNoise) {
  std::vector<std::string> lines;
  bool autostep = true;
  switch (FieldOfColumn(column)) {
    case TPatternField::kEnvelope:
      lines = {"Envelope generator period (hex range 0-FFFF).", "Set envelope type to 1-E."};
      break;
    case TPatternField::kNoise:
      lines = {decBaseNoise ? "Noise generator base period (decimal range 0-31)."
                            : "Noise generator base period (hex range 0-1F)."};
      break;
    case TPatternField::kNote:
      lines = {"Note from C-1 to B-8.", "Numpad 1-8 to octave.", "A to R-- (release)."};
      break;
    case TPatternField::kSample:
      lines = {"Sample (1-9, A-V).", "Used with note or R--.", "",
               "Ctrl+Enter, Ctrl+Click -- edit sample."};
      break;
    case TPatternField::kEnvelopeType:
      lines = {"Envelope type (hex 1-E) or envelope off (F).",
               "0th ornament can be set only with 1-F."};
      break;
    case TPatternField::kOrnament:
      lines = {"Ornament (0-9, A-V). 0th ornament can be set",
               "only with envelope type or off (1-F).", "",
               "Ctrl+Enter, Ctrl+Click -- edit ornament."};
      break;
    case TPatternField::kVolume:
      lines = {"Volume (hex 1-F).", "Use R-- instead of volume 0."};
      break;
    case TPatternField::kCommand:
      lines = {"Special command:",    "1 - Tone slide Down",     "2 - Tone slide Up",
               "3 - Tone portamento", "4 - Sample offset",       "5 - Ornament offset",
               "6 - Tremor",          "9 - Envelope slide Down", "A - Envelope slide Up",
               "B - Set Speed"};
      break;
    case TPatternField::kDelay:
      lines = {"Delay for commands 1-3, 9-A (1-F for change period, 0 for stop)."};
      break;
    case TPatternField::kParameterHigh:
      lines = {"Hi digit for commands 1-5, 9-B. Hex: 0-F.",
               "OR 1st parameter for command 6 (Tremor)", "(1-F to sound on period, 0 to stop)."};
      autostep = false;
      break;
    case TPatternField::kParameterLow:
      lines = {"Lo digit for commands 1-5, 9-B. Hex: 0-F",
               "OR second parameter for command 6 (Tremor)",
               "(1-F to sound off period, 0 to stop after sound on period)."};
      autostep = false;
      break;
    case TPatternField::kNone:
      return {};
  }
  if (autostep) {
    lines.push_back("");
    lines.push_back("Ctrl + Space to Autostep On/Off");
    lines.push_back("Ctrl + 0..9 - Step for Autostep.");
    lines.push_back("Numpad 0 to Autoenvelope.");
  }
  return lines;
}

}  // namespace nebrix
