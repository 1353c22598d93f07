// The main window's plain rules: recent files, the row layout, the command line, dropped files,
// the demo-song menu and the channel mappings.
#include <gtest/gtest.h>

#include "shell/channel_mapping.h"
#include "shell/command_line.h"
#include "shell/demo_songs.h"
#include "shell/recent_files.h"
#include "shell/window_layout.h"

namespace nebrix {
namespace {

TEST(RecentFilesTest, NewestFirstWithoutDuplicatesIgnoringCase) {
  TRecentFileList list;
  list.AddFileName("/m/C/A.nx2");
  list.AddFileName("/m/b.pt3");
  list.AddFileName("/m/c/a.nx2");  // the same file spelt in lower case
  EXPECT_EQ(list.Entries()[0], "/m/c/a.nx2");
  EXPECT_EQ(list.Entries()[1], "/m/b.pt3");
  EXPECT_EQ(list.Entries()[2], "");
  EXPECT_EQ(list.Caption(0), "1: a.nx2");
  EXPECT_EQ(list.Caption(1), "2: b.pt3");
  EXPECT_EQ(list.Caption(2), "");

  for (int i = 0; i < 7; ++i) list.AddFileName("/f" + std::to_string(i));
  EXPECT_EQ(list.Entries()[0], "/f6");
  EXPECT_EQ(list.Entries()[5], "/f1");  // six slots: /f0 and the older ones dropped out

  list.SuppressRecent = true;
  list.AddFileName("/demo.nx2");
  EXPECT_EQ(list.Entries()[0], "/f6");
}

TEST(WindowLayoutTest, OneRowOrderedByLeftEdge) {
  // Three windows; the middle one was dragged to the far left; one is closing.
  std::vector<TLayoutChild> children = {
      {0, 300, false}, {-50, 200, false}, {600, 250, false}, {100, 400, true}};
  TRowLayout row = ArrangeRow(children, false, 2000);
  ASSERT_EQ(row.order, (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(row.lefts, (std::vector<int>{0, 200, 500}));
  EXPECT_EQ(row.rowWidth, 750 + kRowMargin);
  // A maximized frame wider than the row centres it.
  row = ArrangeRow(children, true, 1000);
  EXPECT_EQ(row.lefts[0], 500 - 375);

  EXPECT_EQ(WantedClientWidth({}, 640), 640);
  EXPECT_EQ(WantedClientWidth({{0, 700, false}}, 640), 700);
  EXPECT_EQ(WantedClientWidth(children, 640), 755);
}

TEST(WindowLayoutTest, FrameStaysInsideTheWorkArea) {
  const TSpan area{0, 1920};
  EXPECT_EQ(FitFrameInWorkArea(100, 800, area).x, 100);    // fits where it is
  EXPECT_EQ(FitFrameInWorkArea(1500, 800, area).x, 1120);  // moves left
  TSpan wide = FitFrameInWorkArea(300, 2500, area);        // wider than the screen
  EXPECT_EQ(wide.x, 0);
  EXPECT_EQ(wide.width, 1920);
}

TEST(CommandLineTest, OneModuleOneThemeOrSeveralAtOnce) {
  TCommandLine c = CheckCommandLine({"/s/Song.PT3"});
  EXPECT_EQ(c.moduleFile, "/s/Song.PT3");
  EXPECT_TRUE(c.openAtOnce.empty());
  c = CheckCommandLine({"/t/dark.nxt"});
  EXPECT_EQ(c.themeFile, "/t/dark.nxt");
  c = CheckCommandLine({"/t/dark.NXT"});  // theme files are recognised in lower case only
  EXPECT_TRUE(c.themeFile.empty());
  EXPECT_TRUE(c.moduleFile.empty());
  c = CheckCommandLine({"/a.nx2", "/b.stc", "/c.txt"});
  EXPECT_EQ(c.openAtOnce, (std::vector<std::string>{"/c.txt", "/b.stc", "/a.nx2"}));
  EXPECT_TRUE(c.moduleFile.empty());
  for (const char* ext : {".nx2", ".pt1", ".pt2", ".pt3", ".stc", ".stp", ".sqt", ".asc", ".psc",
                          ".fls", ".gtr", ".ftc", ".psm", ".fxm", ".ay", ".AY"})
    EXPECT_TRUE(HasModuleExtension(std::string("/x") + ext)) << ext;
  EXPECT_FALSE(HasModuleExtension("/x.txt"));
  EXPECT_FALSE(HasModuleExtension("/dir.nx2/file"));
}

TEST(DroppedFilesTest, ThemeOrForeignFileEndsTheList) {
  TDroppedFiles d = SortDroppedFiles({"/a.pt3", "/t.nxt", "/b.nx2"});
  EXPECT_EQ(d.modules, (std::vector<std::string>{"/a.pt3"}));
  EXPECT_EQ(d.theme, "/t.nxt");
  d = SortDroppedFiles({"/readme.txt", "/b.nx2"});
  EXPECT_TRUE(d.modules.empty());
  EXPECT_TRUE(d.theme.empty());
}

TEST(DemoSongMenuTest, SeparatorsBetweenNumberGroups) {
  auto menu = UnpackDemosongs(
      {"1_intro.nx2", "1_outro.nx2", "plain.nx2", "2_fast.nx2", "10_last.nx2"}, "/docs/Demosongs");
  std::vector<std::string> captions;
  for (const auto& e : menu) captions.push_back(e.caption);
  // "plain" keeps the number 1 of the name before it.
  EXPECT_EQ(captions, (std::vector<std::string>{"1_intro.nx2", "1_outro.nx2", "plain.nx2", "-",
                                                "2_fast.nx2", "-", "10_last.nx2"}));
  EXPECT_EQ(menu[0].path, "/docs/Demosongs/1_intro.nx2");
  EXPECT_TRUE(menu[3].separator);
  // No separator before the first numbered name.
  menu = UnpackDemosongs({"song.nx2", "3_a.nx2"}, "/d");
  EXPECT_EQ(menu.size(), 2u);
}

TEST(ChannelMappingTest, ButtonStepsAndTables) {
  std::vector<std::string> seen;
  int index = 0;
  for (int i = 0; i < 7; ++i) {
    seen.push_back(kChannelMappings[index].caption);
    index = NextChannelMapping(index);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Mono", "ABC", "ACB", "BAC", "BCA", "CAB", "Mono"}));
  EXPECT_EQ(NextChannelMapping(6), 0);  // CBA, chosen in the options, goes on to Mono
  EXPECT_EQ(kChannelMappings[4].channels, (std::array<int, 3>{1, 2, 0}));
}

}  // namespace
}  // namespace nebrix
