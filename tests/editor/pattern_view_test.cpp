// The pattern editor's view model, without widgets: line texts, the column map, the caret, the
// frame's rows (neighbours' tails, highlighted, shadowed and muted lines), the one-pixel lines
// and the selection.
#include "editor/pattern_view.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "model/note_tables.h"

namespace nebrix {
namespace {

constexpr int kCw = 10, kCh = 20;

class PatternViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module = NewModule();
    view.CharWidth = kCw;
    view.CharHeight = kCh;
    view.ComputeRows(20 * kCh);  // 20 rows, the centre row is 9
  }
  // Positions playing the given patterns; each pattern is created with its length.
  void Positions(std::initializer_list<std::pair<int, int>> patterns) {
    int i = 0;
    for (auto [number, length] : patterns) {
      module->Positions.Value[i++] = number;
      ValidatePattern(*module, number);
      module->Patterns[number]->Length = length;
    }
    module->Positions.Length = i;
  }
  TPatternFrame Render(int pattern, int position) const {
    return view.Render(*module, pattern, position, theme, view.ClientWidth(), 20 * kCh);
  }
  // The text operations drawn on screen row `row`.
  static std::vector<TDrawOp> TextsOnRow(const TPatternFrame& f, int row) {
    std::vector<TDrawOp> out;
    for (const auto& op : f.ops)
      if (op.kind == TDrawOp::kText && op.y == row * kCh) out.push_back(op);
    return out;
  }
  static bool HasLine(const TPatternFrame& f, int y, TRgb colour) {
    return std::any_of(f.ops.begin(), f.ops.end(), [&](const TDrawOp& op) {
      return op.kind == TDrawOp::kFill && op.h == 1 && op.y == y && op.fg == colour;
    });
  }

  std::unique_ptr<TModule> module;
  TPatternView view;
  const TColorTheme& theme = DefaultColorTheme();
};

TEST_F(PatternViewTest, EmptyLineWithHexAndDecimalLineNumbers) {
  EXPECT_EQ(view.LineText(EmptyLine(), 0x1F, 2),
            "1F .... .. --- .... .... --- .... .... --- .... ....");
  EXPECT_EQ(view.ClientWidth(), 52 * kCw + 2);
  view.options.decBaseLines = true;
  EXPECT_EQ(view.LineText(EmptyLine(), 255, 2),
            "255 .... .. --- .... .... --- .... .... --- .... ....");
  EXPECT_EQ(view.PrefixWidth(), 4);
  EXPECT_EQ(view.ClientWidth(), 53 * kCw + 2);
}

TEST_F(PatternViewTest, ColumnMapAgreesWithTheLineText) {
  struct Case {
    int column;
    TPatternField field;
  };
  const Case cases[] = {
      {0, TPatternField::kEnvelope},      {3, TPatternField::kEnvelope},
      {4, TPatternField::kNone},          {5, TPatternField::kNoise},
      {6, TPatternField::kNoise},         {7, TPatternField::kNone},
      {8, TPatternField::kNote},          {9, TPatternField::kNone},
      {10, TPatternField::kNone},         {11, TPatternField::kNone},
      {12, TPatternField::kSample},       {13, TPatternField::kEnvelopeType},
      {14, TPatternField::kOrnament},     {15, TPatternField::kVolume},
      {16, TPatternField::kNone},         {17, TPatternField::kCommand},
      {18, TPatternField::kDelay},        {19, TPatternField::kParameterHigh},
      {20, TPatternField::kParameterLow}, {21, TPatternField::kNone},
      {22, TPatternField::kNote},         {30, TPatternField::kNone},
      {36, TPatternField::kNote},         {44, TPatternField::kNone},
      {48, TPatternField::kParameterLow}, {49, TPatternField::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(FieldOfColumn(c.column), c.field) << c.column;
  for (int gap : {4, 7, 11, 16, 21, 25, 30, 35, 39, 44}) EXPECT_FALSE(IsCursorColumn(gap)) << gap;

  // The fields sit where the formatter writes them, in every display channel.
  TPatternLine line;
  line.Envelope = 0x12;
  line.Noise = 0x1F;
  TChannelLine& cell = line.Channel[1];
  cell.Note = 45;
  cell.Sample = 31;
  cell.Envelope = 14;
  cell.Ornament = 16;
  cell.Volume = 0;
  cell.Command = 11;
  cell.Delay = 2;
  cell.Parameter = 0xA5;
  const std::string text = view.LineText(line, 0, 2);
  const int p = view.PrefixWidth(), b = p + NoteColumn(1);
  EXPECT_EQ(text.substr(p, 4), "..12");
  EXPECT_EQ(text.substr(p + 5, 2), "1F");
  EXPECT_EQ(text.substr(b, 3), "A-4");
  EXPECT_EQ(text[b + 4], 'V');
  EXPECT_EQ(text[b + 5], 'E');
  EXPECT_EQ(text[b + 6], 'G');
  EXPECT_EQ(text[b + 7], '.');
  EXPECT_EQ(text.substr(b + 9, 4), "B2A5");
  line.Envelope = 0x1234;
  EXPECT_EQ(view.LineText(line, 0, 2).substr(p, 4), "1234");
}

TEST_F(PatternViewTest, ChannelAllocationReordersTheColumns) {
  TPatternLine line;
  line.Channel[2].Note = 0;                    // C-1 in chip channel C
  view.options.channelAllocation = {2, 0, 1};  // "CAB"
  const std::string text = view.LineText(line, 0, 2);
  EXPECT_EQ(text.substr(view.PrefixWidth() + NoteColumn(0), 3), "C-1");
  view.CursorColumn = NoteColumn(0) + 4;
  EXPECT_EQ(view.ChannelUnderCursor(), 2);
  view.CursorColumn = NoteColumn(2);
  EXPECT_EQ(view.ChannelUnderCursor(), 1);
}

TEST_F(PatternViewTest, CaretFollowsTheColumnAndTheLineNumberWidth) {
  view.CursorRow = 5;
  view.CursorColumn = NoteColumn(1);
  auto c = view.CaretRect();
  EXPECT_EQ(c.x, (3 + 22) * kCw);
  EXPECT_EQ(c.y, 5 * kCh);
  EXPECT_EQ(c.w, 3 * kCw);
  EXPECT_EQ(c.h, kCh);
  view.CursorColumn = 12;
  view.options.decBaseLines = true;
  c = view.CaretRect();
  EXPECT_EQ(c.x, (4 + 12) * kCw);
  EXPECT_EQ(c.w, kCw);
}

TEST_F(PatternViewTest, EnvelopeAsNoteShowsNotesUpToSixty) {
  view.options.envelopeAsNote = true;
  TPatternLine line;
  const int p = view.PrefixWidth();
  const int period36 = EnvelopePeriodOfTone(NoteToTone(2, 36));
  ASSERT_EQ(ToneToNote(2, period36), 36);
  line.Envelope = static_cast<uint16_t>(period36);
  EXPECT_EQ(view.LineText(line, 0, 2).substr(p, 4), " C-4");
  // A period whose note is above 60 stays hexadecimal.
  const int period80 = EnvelopePeriodOfTone(NoteToTone(2, 80));
  ASSERT_GT(ToneToNote(2, period80), 60);
  line.Envelope = static_cast<uint16_t>(period80);
  char hex[8];
  std::snprintf(hex, sizeof hex, "%4X", period80);
  std::string expected(hex);
  std::replace(expected.begin(), expected.end(), ' ', '.');
  EXPECT_EQ(view.LineText(line, 0, 2).substr(p, 4), expected);
  // The module's table decides: without the option the same period is hexadecimal.
  view.options.envelopeAsNote = false;
  line.Envelope = static_cast<uint16_t>(period36);
  EXPECT_NE(view.LineText(line, 0, 2).substr(p, 4), " C-4");
}

TEST_F(PatternViewTest, ShadowPatternThreeShadesTwoOfThreeLinesButNotTheCentreRow) {
  for (int line : {0, 3, 6, 63}) EXPECT_FALSE(IsShadowedLine(3, line)) << line;
  for (int line : {1, 2, 4, 5, 7, 8, 62}) EXPECT_TRUE(IsShadowedLine(3, line)) << line;
  EXPECT_FALSE(IsShadowedLine(0, 1));

  Positions({{0, 64}});
  view.ShadowPattern = 3;
  view.SetHighlightStep(0);
  view.ShowLine(10);  // line 10 (shadowed by the pattern) on the centre row
  TPatternFrame f = Render(0, 0);
  EXPECT_EQ(f.rows[9].line, 10);
  EXPECT_FALSE(f.rows[9].shadowed);
  EXPECT_EQ(f.rows[10].line, 11);
  EXPECT_TRUE(f.rows[10].shadowed);
  EXPECT_FALSE(f.rows[11].shadowed);  // line 12
  // The empty template of a shadowed row is drawn in the text colour blended toward the
  // background: 7D7D88 and FFFFFF at 0.8 give E5E5E7.
  auto texts = TextsOnRow(f, 10);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0].fg, 0xE5E5E7u);
  EXPECT_EQ(TextsOnRow(f, 11)[0].fg, theme[kText]);
}

TEST_F(PatternViewTest, HighlightStepZeroHighlightsNothingAndAutoFollowsTheLength) {
  EXPECT_TRUE(view.SetHighlightStep(0));
  EXPECT_EQ(view.HighlightStep, kNoHighlight);
  EXPECT_FALSE(view.SetHighlightStep(0));
  Positions({{0, 64}});
  view.ShowLine(12);  // rows 0..19 show lines 3..22
  TPatternFrame f = Render(0, 0);
  for (const auto& row : f.rows) EXPECT_FALSE(row.highlighted) << row.line;
  view.SetHighlightStep(4);
  f = Render(0, 0);
  EXPECT_TRUE(f.rows[13].highlighted);  // line 16
  EXPECT_EQ(f.rows[13].background, theme[kHighlBackground]);
  EXPECT_FALSE(f.rows[9].highlighted);  // line 12 on the centre row
  EXPECT_EQ(f.rows[9].background, theme[kSelLineBackground]);

  for (auto [length, step] : {std::pair{64, 4}, {48, 3}, {60, 5}, {15, 5}, {9, 3}, {7, 4}})
    EXPECT_EQ(AutoHighlightStep(length), step) << length;
}

TEST_F(PatternViewTest, NeighbourPatternsTailsInTheOutColours) {
  Positions({{0, 64}, {1, 8}, {2, 64}});
  view.ShowLine(0);  // line 0 on row 9: rows 0..8 above, lines 0..7 on rows 9..16
  TPatternFrame f = Render(1, 1);
  // Above: the previous pattern's last lines, its line 63 right above line 0.
  EXPECT_EQ(f.rows[8].kind, TFrameRow::kPrevious);
  EXPECT_EQ(f.rows[8].line, 63);
  EXPECT_EQ(f.rows[0].line, 55);
  EXPECT_EQ(f.rows[8].background, theme[kOutBackground]);
  EXPECT_EQ(f.rows[5].line, 60);
  EXPECT_EQ(f.rows[5].background, theme[kOutHlBackground]);
  EXPECT_EQ(TextsOnRow(f, 8)[0].fg, theme[kOutText]);
  // The pattern itself.
  EXPECT_EQ(f.rows[9].kind, TFrameRow::kCurrent);
  EXPECT_EQ(f.rows[16].line, 7);
  // Below: the next pattern from its line 0, the partly visible row included.
  EXPECT_EQ(f.rows[17].kind, TFrameRow::kNext);
  EXPECT_EQ(f.rows[17].line, 0);
  EXPECT_EQ(f.rows[20].line, 3);
  // Neighbours on both sides: neither one-pixel end line.
  EXPECT_FALSE(HasLine(f, 9 * kCh - 1, theme[kOutSeparators]));
  EXPECT_FALSE(HasLine(f, 17 * kCh, theme[kOutSeparators]));
}

TEST_F(PatternViewTest, OnePixelLinesWhereThereIsNoNeighbour) {
  Positions({{0, 8}, {1, 8}});
  view.ShowLine(0);
  // Position 0 has no previous pattern: plain background above and a line right over line 0.
  TPatternFrame f = Render(0, 0);
  EXPECT_EQ(f.rows[8].kind, TFrameRow::kBlank);
  EXPECT_TRUE(HasLine(f, 9 * kCh - 1, theme[kOutSeparators]));
  // The last position has no next pattern: a line under its last line (row 16).
  f = Render(1, 1);
  EXPECT_TRUE(HasLine(f, 17 * kCh, theme[kOutSeparators]));
  EXPECT_EQ(f.rows[17].kind, TFrameRow::kBlank);
  // With line 0 scrolled off the top there is nothing to close.
  view.ShowLine(9);  // top = 0
  Positions({{0, 64}});
  f = Render(0, 0);
  EXPECT_FALSE(HasLine(f, 9 * kCh - 1, theme[kOutSeparators]));
  EXPECT_FALSE(HasLine(f, -1, theme[kOutSeparators]));
}

TEST_F(PatternViewTest, MutedChannelsAreDrawnInOneColour) {
  Positions({{0, 64}});
  view.SetHighlightStep(0);
  view.ShowLine(0);
  view.ChannelMuted[1] = true;  // chip channel B, display column 1
  TPatternFrame f = Render(0, 0);
  const int p = view.PrefixWidth();
  auto texts = TextsOnRow(f, 10);  // line 1, a normal row
  auto area = std::find_if(texts.begin(), texts.end(),
                           [&](const TDrawOp& t) { return t.x == (p + NoteColumn(1) - 1) * kCw; });
  ASSERT_NE(area, texts.end());
  EXPECT_EQ(area->text, " --- .... .... ");
  EXPECT_EQ(area->fg, theme[kOutText]);
  EXPECT_EQ(area->bg, theme[kOutBackground]);

  // All three muted: a row is one colour from end to end.
  view.ChannelMuted = {true, true, true};
  f = Render(0, 0);
  for (const TDrawOp& t : TextsOnRow(f, 10)) {
    EXPECT_EQ(t.fg, theme[kOutText]);
    EXPECT_EQ(t.bg, theme[kOutBackground]);
  }
  for (const TDrawOp& t : TextsOnRow(f, 9)) EXPECT_EQ(t.fg, theme[kSelLineText]);
}

TEST_F(PatternViewTest, SelectionIsClippedToTheScreenAndKeptWhileScrolling) {
  Positions({{0, 64}});
  view.ShowLine(30);
  view.AnchorLine = 2;
  view.AnchorColumn = NoteColumn(0);
  view.CursorColumn = 5;
  view.ShowSelection();
  ASSERT_TRUE(view.HasSelection());
  auto s = view.SelectionRect();  // anchor row 2 - 30 + 9 = -19, clipped to row 0
  EXPECT_EQ(s.y, 0);
  EXPECT_EQ(s.h, 10 * kCh);
  EXPECT_EQ(s.x, (3 + 5) * kCw);
  EXPECT_EQ(s.w, 6 * kCw);  // columns 5..8, widened over the note's three characters
  TPatternFrame f = Render(0, 0);
  EXPECT_TRUE(std::any_of(f.ops.begin(), f.ops.end(),
                          [](const TDrawOp& op) { return op.kind == TDrawOp::kInvert; }));

  // Scrolled back, the rows that were off screen are painted again.
  view.CentreLine = 5;
  s = view.SelectionRect();
  EXPECT_EQ(s.y, 6 * kCh);
  EXPECT_EQ(s.h, 4 * kCh);

  view.CollapseSelection();
  f = Render(0, 0);
  EXPECT_FALSE(std::any_of(f.ops.begin(), f.ops.end(),
                           [](const TDrawOp& op) { return op.kind == TDrawOp::kInvert; }));
}

TEST_F(PatternViewTest, SelectAllCoversThePattern) {
  view.SelectAll(32);
  EXPECT_EQ(view.CentreLine, 0);
  EXPECT_EQ(view.AnchorLine, 31);
  EXPECT_EQ(view.AnchorColumn, 48);
  EXPECT_EQ(view.CursorColumn, 0);
  EXPECT_TRUE(view.SelectionShown);
  view.SelectAll(-1);
  EXPECT_EQ(view.AnchorLine, 63);
  // While following playback the selection is not shown.
  view.CollapseSelection();
  view.FollowingPlayback = true;
  view.SelectAll(32);
  EXPECT_FALSE(view.SelectionShown);
}

TEST_F(PatternViewTest, CentreOffsetIsClampedToTheFirstRow) {
  view.options.centerOffset = 30;
  view.ComputeRows(20 * kCh);
  EXPECT_EQ(view.CentreRow, 0);
  view.options.centerOffset = 2;
  view.ComputeRows(20 * kCh);
  EXPECT_EQ(view.CentreRow, 7);
}

TEST_F(PatternViewTest, HelpTextPerColumn) {
  auto note = PatternColumnHelp(NoteColumn(2), false);
  ASSERT_GE(note.size(), 3u);
  EXPECT_EQ(note[0], "Note from C-1 to B-8.");
  EXPECT_EQ(note.back(), "Numpad 0 to Autoenvelope.");
  EXPECT_EQ(PatternColumnHelp(5, true)[0], "Noise generator base period (decimal range 0-31).");
  // The parameter texts carry no auto-step lines.
  auto high = PatternColumnHelp(19, false);
  EXPECT_EQ(high.size(), 3u);
  EXPECT_EQ(high[0], "Hi digit for commands 1-5, 9-B. Hex: 0-F.");
  EXPECT_TRUE(PatternColumnHelp(4, false).empty());
}

}  // namespace
}  // namespace nebrix
