// The main window playing through the real sound output on a private sound server: the window
// follows the line being heard and its controls come back when the song has been heard out.
#include <gtest/gtest.h>

#include <QAction>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <set>

#include "editor/module_window.h"
#include "editor/pattern_editor.h"
#include "shell/main_window.h"
#include "shell/sound_play_engine.h"
#include "support/pulse_server.h"

namespace nebrix {
namespace {

// Three positions of a four-line pattern at speed 4: 48 interrupts, about a second.
void WriteShortSong(const std::string& path) {
  std::ofstream f(path, std::ios::binary);
  f << "[Module]\r\nSpeed=4\r\nPlayOrder=0,1,0\r\n[Ornament1]\r\nL0\r\n"
       "[Sample1]\r\nT.. +000_ +00_ F_ L\r\n[Pattern0]\r\n";
  for (int l = 0; l < 4; ++l)
    f << (l == 0 ? "....|..|C-4 1F.F ....|--- .... ....|--- .... ....\r\n"
                 : "....|..|--- .... ....|--- .... ....|--- .... ....\r\n");
  f << "[Pattern1]\r\n";
  for (int l = 0; l < 4; ++l) f << "....|..|E-4 1F.F ....|--- .... ....|--- .... ....\r\n";
}

TEST(MainWindowSound, PlayFromStartFollowsTheHeardLineAndUnlocksAtTheEnd) {
  NEBRIX_START_SOUND_SERVER(server);
  QTemporaryDir dir;
  const std::string song = dir.filePath("short.nx2").toStdString();
  WriteShortSong(song);

  auto form = std::make_unique<TMainForm>(std::make_unique<TSoundPlayEngine>());
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  form->CheckCommandLine({song});
  form->StartupStep();
  QTest::qWait(20);
  ASSERT_EQ(form->WindowList.size(), 1u);
  TMDIChild* c = form->WindowList[0];
  // Looping off, so the song ends.
  if (form->Action("ToggleLooping")->isChecked()) form->Action("ToggleLooping")->trigger();
  if (form->Action("ToggleLoopingAll")->isChecked()) form->Action("ToggleLoopingAll")->trigger();

  ASSERT_TRUE(form->Action("Play1")->isEnabled());
  form->Action("Play1")->trigger();
  ASSERT_TRUE(c->IsPlaying);
  EXPECT_FALSE(c->Tracks()->isEnabled());

  // Watch the window move with the sound until the finished notice unlocks it.
  std::set<std::pair<int, int>> seen;
  QElapsedTimer timer;
  timer.start();
  while (c->IsPlaying && timer.elapsed() < 10000) {
    QTest::qWait(5);
    seen.insert({c->PositionNumber, c->CurrentLine()});
  }
  EXPECT_FALSE(c->IsPlaying) << "the song did not end";
  EXPECT_TRUE(c->Tracks()->isEnabled());
  EXPECT_TRUE(form->Action("Play1")->isEnabled());
  // Every position was shown, and lines within them, in step with what was heard.
  std::set<int> positions;
  for (const auto& [p, l] : seen) positions.insert(p);
  EXPECT_EQ(positions, (std::set<int>{0, 1, 2}));
  EXPECT_TRUE(seen.count({1, 2})) << "line 2 of position 1 was never shown";
  // The song lasts about a second at 48.828 Hz; the end came after it was heard.
  EXPECT_GT(timer.elapsed(), 900);

  for (TMDIChild* w : form->WindowList) w->CloseQueryDone = true;
}

}  // namespace
}  // namespace nebrix
