// The speed box's text, the status read-outs and the positions list's cells.
#include "editor/module_readouts.h"

#include <gtest/gtest.h>

#include "editor/positions_view.h"

namespace nebrix {
namespace {

TEST(SpeedBpmTextTest, TempoAndSeparator) {
  struct Case {
    int speed, intFreq;
    const char* text;
  };
  // 48828 * 60 / (speed * 4) / 1000, rounded: 244.1, 122.1, 732.4, 2.87; 200 Hz at speed 3 is
  // exactly 1000, five digits with the speed, so no blanks; 50 Hz at speed 12 is 62.5, which
  // rounds to the even 62.
  const Case cases[] = {{3, 48828, "3 / 244"},   {6, 48828, "6 / 122"}, {1, 48828, "1 / 732"},
                        {255, 48828, "255 / 3"}, {3, 200000, "3/1000"}, {12, 50000, "12 / 62"}};
  for (const Case& c : cases) EXPECT_EQ(SpeedBpmText(c.speed, c.intFreq), c.text) << c.speed;
}

TEST(PositionReadoutsTest, CountsAndTimes) {
  auto m = NewModule();
  m->IntFreq = 50000;
  m->Speed = 3;
  m->Positions.Length = 2;
  ValidatePattern(*m, 0);  // 64 lines, no speed commands: 192 interrupts a position
  TPositionReadouts r = PositionReadouts(*m, 1, 10, true);
  EXPECT_EQ(r.counts, "222:30:384");
  EXPECT_EQ(r.times, "0:04 / 0:07");  // 4.44 s of 7.68 s
  // A shown pattern other than the position's counts to the position's start.
  r = PositionReadouts(*m, 1, 10, false);
  EXPECT_EQ(r.counts, "192:0:384");
  m->Positions.Length = 0;
  r = PositionReadouts(*m, 0, 0, true);
  EXPECT_EQ(r.counts, "0:0:0");
  EXPECT_EQ(r.times, "0:00 / 0:04");
  EXPECT_EQ(InterruptsToTime(50 * 125, 50000), "2:05");
}

TEST(PositionCellTest, MarksLoopAndSelection) {
  TPositionList list;
  list.Length = 4;
  list.Value = {7, 12, 3, 0};
  list.Colors[1] = 1;   // red: white text
  list.Colors[2] = 10;  // Light2: black text
  list.Loop = 1;

  TPositionCell c = PositionCellStyle(list, 0, 3, 3);
  EXPECT_EQ(c.text, "7");
  EXPECT_EQ(c.background, 0xFFFFFFu);
  EXPECT_EQ(c.foreground, 0x000000u);
  EXPECT_FALSE(c.loopMark);

  c = PositionCellStyle(list, 1, 3, 3);
  EXPECT_EQ(c.background, 0xBA2525u);
  EXPECT_EQ(c.foreground, 0xFFFFFFu);
  EXPECT_TRUE(c.loopMark);
  EXPECT_EQ(c.loopMarkColour, 0xFFFFFFu);  // white on a marked cell

  c = PositionCellStyle(list, 2, 3, 3);
  EXPECT_EQ(c.background, 0xFFCDCDu);
  EXPECT_EQ(c.foreground, 0x000000u);

  c = PositionCellStyle(list, 3, 3, 3);  // selected
  EXPECT_EQ(c.background, 0x062142u);
  EXPECT_EQ(c.foreground, 0xFFFFFFu);
  EXPECT_TRUE(c.selectedMark);

  list.Loop = 0;
  EXPECT_EQ(PositionCellStyle(list, 0, 3, 3).loopMarkColour, 0xA40D0Du);
  EXPECT_TRUE(PositionCellStyle(list, 4, 1, 1).pastEnd);
  // A range selected backwards still covers its cells.
  EXPECT_TRUE(PositionCellStyle(list, 2, 3, 1).selectedMark);

  EXPECT_EQ(PositionColumnCount(10, 300, 30), 11);  // one more than the list
  EXPECT_EQ(PositionColumnCount(3, 300, 30), 10);   // enough to fill the box
  EXPECT_EQ(PositionColumnCount(256, 300, 30), 257);
}

}  // namespace
}  // namespace nebrix
