// The main window on the off-screen platform: start-up with files on the command line, the
// "already opened" and "File not found" rules, windows side by side, the start-up module, the
// play commands against a stand-in sound output, saving, the unexpected-error backup, and a
// screenshot of the demo song.
#include "shell/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QScrollBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <thread>

#include "editor/message_box.h"
#include "editor/pattern_editor.h"
#include "editor/positions_grid.h"

namespace nebrix {
namespace {

const QString kDemo = QString(NEBRIX_RESOURCES) + "/demosongs/nebrix-demo.nx2";

// Records every message box instead of showing it.
struct MessageRecorder {
  std::vector<TMessage> messages;
  QMessageBox::StandardButton answer = QMessageBox::No;
  MessageRecorder() {
    SetMessageHandler([this](const TMessage& m) {
      messages.push_back(m);
      return answer;
    });
  }
  ~MessageRecorder() { SetMessageHandler({}); }
};

// A sound output that plays nothing and reports what it was asked.
class FakeEngine : public IPlayEngine {
 public:
  bool Available() const override { return true; }
  void SetListener(IPlayListener* l) override { listener = l; }
  bool Start(TPlayRequest r, IPlayWindow* w) override {
    requests.push_back(r);
    window = w;
    playing = true;
    return true;
  }
  void Stop() override {
    if (playing) ++stops;
    playing = false;
  }
  bool IsPlaying() const override { return playing; }
  int PlayMode() const override { return kPlayPositions; }
  void SetLooping(bool one, bool all) override { loopOne = one, loopAll = all; }
  void SetOpenWindowCount(int) override {}
  void SetChipType(int) override {}
  void SetChannelMapping(int) override {}
  void SetGlobalVolume(int v) override { volume = v; }

  IPlayListener* listener = nullptr;
  std::vector<TPlayRequest> requests;
  IPlayWindow* window = nullptr;
  bool playing = false;
  int stops = 0;
  bool loopOne = false, loopAll = false;
  int volume = -1;
};

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(nullptr); }
  void Make(std::unique_ptr<IPlayEngine> engine) {
    if (form)
      for (TMDIChild* c : form->WindowList) c->CloseQueryDone = true;
    form = std::make_unique<TMainForm>(std::move(engine));
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }
  void TearDown() override {
    for (TMDIChild* c : form->WindowList) c->CloseQueryDone = true;
    form.reset();
  }
  void Start(const std::vector<std::string>& args) {
    form->CheckCommandLine(args);
    form->StartupStep();
    QTest::qWait(20);
  }
  QString Copy(const QString& name) {
    const QString path = dir.filePath(name);
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(kDemo, path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return path;
  }
  bool Said(const QString& caption, const QString& text) const {
    for (const auto& m : recorder.messages)
      if (m.caption == caption && m.text == text) return true;
    return false;
  }

  QTemporaryDir dir;
  MessageRecorder recorder;
  std::unique_ptr<TMainForm> form;
};

TEST_F(MainWindowTest, AFileOnTheCommandLineOpensOneWindowWithItsPattern) {
  const QString song = Copy("song.nx2");
  Start({song.toStdString()});
  ASSERT_EQ(form->WindowList.size(), 1u);
  TMDIChild* c = form->WindowList[0];
  EXPECT_EQ(c->FileName, song);
  EXPECT_EQ(c->Caption(), "song.nx2");
  EXPECT_FALSE(c->DemoSong);
  EXPECT_TRUE(form->SubWindowOf(c)->isMaximized());
  // Position 0 plays pattern 0 of the demo song; the editor shows it with line 0 on its centre
  // row, drawn in the cursor line's background.
  EXPECT_EQ(c->Module()->Positions.Value[0], c->PatternNumber);
  EXPECT_EQ(c->Tracks()->Pattern(), c->PatternNumber);
  const TPatternView& v = c->Tracks()->View();
  EXPECT_EQ(c->CurrentLine(), 0);
  const QImage& img = c->Tracks()->BackBuffer();
  ASSERT_FALSE(img.isNull());
  const int gapX = (v.PrefixWidth() + NoteColumn(0) + 3) * v.CharWidth + v.CharWidth / 2;
  EXPECT_EQ(img.pixel(gapX, v.CentreRow * v.CharHeight + v.CharHeight / 2) & 0xFFFFFF,
            DefaultColorTheme()[kSelLineBackground]);
  EXPECT_EQ(form->RecentFiles.Entries()[0], song.toStdString());
  EXPECT_EQ(form->StatusPanel(1)->text(), c->CountsReadout());
  EXPECT_TRUE(c->CountsReadout().startsWith("0:0:"));
  EXPECT_GE(form->minimumHeight(), 570);
  // The window fills the frame, whose caption names it.
  EXPECT_EQ(form->windowTitle(), "Nebrix Tracker 2.6.1 - [song.nx2]");
}

TEST_F(MainWindowTest, OpeningAnOpenFileAgainOnlyTellsSo) {
  const QString song = Copy("song.nx2");
  Start({song.toStdString()});
  const int counter = form->NewModuleCounter;
  EXPECT_FALSE(form->OpenModule(song));
  EXPECT_TRUE(Said("Nebrix Tracker", "Module \"song.nx2\"is already opened."));
  EXPECT_EQ(form->WindowList.size(), 1u);
  EXPECT_EQ(form->NewModuleCounter, counter);
  // The next new module's caption shows no gap in the count.
  form->Action("FileNew1")->trigger();
  ASSERT_EQ(form->WindowList.size(), 2u);
  EXPECT_EQ(form->ActiveChild()->Caption(), QString("New module %1").arg(counter + 1));
}

TEST_F(MainWindowTest, AMissingFileIsReportedAndOpensNothing) {
  Start({});
  const size_t before = form->WindowList.size();
  EXPECT_FALSE(form->CreateChildWrapper(dir.filePath("gone.nx2")));
  EXPECT_TRUE(Said("Can't open file", "File not found: \"" + dir.filePath("gone.nx2") + "\""));
  EXPECT_EQ(form->WindowList.size(), before);
}

TEST_F(MainWindowTest, TwoFilesStandSideBySideInOneRow) {
  const QString a = Copy("a.nx2"), b = Copy("b.nx2");
  Start({a.toStdString(), b.toStdString()});
  ASSERT_EQ(form->WindowList.size(), 2u);
  QMdiSubWindow* first = form->SubWindowOf(form->WindowList[0]);
  QMdiSubWindow* second = form->SubWindowOf(form->WindowList[1]);
  EXPECT_FALSE(first->isMaximized());
  EXPECT_FALSE(second->isMaximized());
  // The row starts at 0 of the module area, which is scrolled to its right end when the row is
  // wider than the frame.
  const int scroll = form->ModuleArea()->horizontalScrollBar()->value();
  EXPECT_EQ(first->y(), 0);
  EXPECT_EQ(second->y(), 0);
  EXPECT_EQ(first->x() + scroll, 0);
  EXPECT_EQ(second->x(), first->x() + first->width());
  // The last argument is opened first, so it stands first in the row.
  EXPECT_EQ(form->WindowList[0]->FileName, b);
  EXPECT_TRUE(form->Action("JoinTracks")->isVisible());
  EXPECT_EQ(form->windowTitle(), "Nebrix Tracker 2.6.1");

  // A window dragged to the far left takes the first place at the next layout.
  second->move(first->x() - 40, 0);
  form->LayoutChildren();
  EXPECT_EQ(form->WindowList[0]->FileName, a);
  EXPECT_EQ(form->SubWindowOf(form->WindowList[0])->x() +
                form->ModuleArea()->horizontalScrollBar()->value(),
            0);
}

TEST_F(MainWindowTest, FirstRunOpensTheFirstDemoSongOutsideTheRecentFiles) {
  ASSERT_TRUE(form->FirstRun);
  Start({});
  ASSERT_EQ(form->WindowList.size(), 1u);
  TMDIChild* c = form->WindowList[0];
  EXPECT_TRUE(c->DemoSong);
  EXPECT_TRUE(c->FileName.isEmpty());  // Save asks for a name
  EXPECT_EQ(c->Caption(), "nebrix-demo.nx2");
  EXPECT_TRUE(form->RecentFiles.Entries()[0].empty());
  EXPECT_TRUE(QFileInfo::exists(form->Folders().DemoFolder() + "/nebrix-demo.nx2"));
  // The demo menu lists it with its path as the hint.
  ASSERT_FALSE(form->DemoMenu()->actions().isEmpty());
  EXPECT_EQ(form->DemoMenu()->actions()[0]->text(), "nebrix-demo.nx2");
}

TEST_F(MainWindowTest, AnUntouchedStartupModuleIsReplacedAChangedOneKept) {
  form->FirstRun = false;
  form->StartupAction = 1;  // a blank module
  Start({});
  ASSERT_EQ(form->WindowList.size(), 1u);
  EXPECT_TRUE(form->WindowList[0]->StartupModule);
  form->OpenModule(Copy("a.nx2"));
  QTest::qWait(20);
  ASSERT_EQ(form->WindowList.size(), 1u);
  EXPECT_EQ(form->WindowList[0]->FileName, dir.filePath("a.nx2"));

  Make(nullptr);
  form->FirstRun = false;
  form->StartupAction = 1;
  Start({});
  TMDIChild* blank = form->WindowList[0];
  blank->MarkModified();
  form->OpenModule(Copy("b.nx2"));
  QTest::qWait(20);
  EXPECT_EQ(form->WindowList.size(), 2u);
  EXPECT_FALSE(blank->StartupModule);
}

TEST_F(MainWindowTest, WithoutSoundOutputThePlayCommandsAreDisabled) {
  Start({kDemo.toStdString()});
  for (const char* n : {"PlayStop", "Play1", "PlayPat", "PlayFromLine", "PlayPatFromLine"})
    EXPECT_FALSE(form->Action(n)->isEnabled()) << n;
  EXPECT_FALSE(form->Action("Undo")->isEnabled());  // later features: present, disabled
  EXPECT_TRUE(form->Action("FileOpen1")->isEnabled());
}

TEST_F(MainWindowTest, PlayLocksTheWindowFollowsTheLineAndTheFinishUnlocks) {
  auto engine = std::make_unique<FakeEngine>();
  FakeEngine* fake = engine.get();
  Make(std::move(engine));
  Start({Copy("song.nx2").toStdString()});
  TMDIChild* c = form->WindowList[0];
  c->SelectPosition(2);
  ASSERT_TRUE(form->Action("Play1")->isEnabled());
  form->Action("Play1")->trigger();
  ASSERT_EQ(fake->requests.size(), 1u);
  EXPECT_EQ(fake->requests[0], TPlayRequest::kFromStart);
  EXPECT_EQ(fake->window, c);
  EXPECT_EQ(c->PositionNumber, 0);
  EXPECT_TRUE(c->IsPlaying);
  EXPECT_FALSE(c->Tracks()->isEnabled());

  // The playing line arrives: position 3, its pattern, line 5.
  const int pattern = c->Module()->Positions.Value[3];
  form->HandlePlayingLine(1, PackPlayingLine(3, pattern, 5));
  EXPECT_EQ(c->PositionNumber, 3);
  EXPECT_EQ(c->PatternNumber, pattern);
  EXPECT_EQ(c->CurrentLine(), 5);
  EXPECT_EQ(c->PositionsGrid()->Selected(), 3);

  // The output finishes on the sound output's thread; the window is unlocked on its own.
  std::thread([fake] { fake->listener->OutputFinished(); }).join();
  QTest::qWait(20);
  EXPECT_FALSE(c->IsPlaying);
  EXPECT_TRUE(c->Tracks()->isEnabled());
}

TEST_F(MainWindowTest, SpaceStartsAndStopsTheSameModule) {
  auto engine = std::make_unique<FakeEngine>();
  FakeEngine* fake = engine.get();
  Make(std::move(engine));
  Start({Copy("song.nx2").toStdString()});
  form->PlayStop();
  ASSERT_EQ(fake->requests.size(), 1u);
  EXPECT_EQ(fake->requests[0], TPlayRequest::kFromSelectedPosition);
  form->PlayStop();
  EXPECT_EQ(fake->requests.size(), 1u);
  EXPECT_EQ(fake->stops, 1);
  EXPECT_FALSE(form->WindowList[0]->IsPlaying);

  // The configuration's default looping is "loop the module".
  ASSERT_TRUE(form->LoopOne);
  form->ToggleLoopingAll();
  EXPECT_TRUE(fake->loopAll);
  EXPECT_FALSE(fake->loopOne);
  form->ToggleLooping();  // switching one on while all is on leaves only one
  EXPECT_TRUE(fake->loopOne);
  EXPECT_FALSE(fake->loopAll);
  EXPECT_TRUE(form->Action("ToggleLooping")->isChecked());
  EXPECT_FALSE(form->Action("ToggleLoopingAll")->isChecked());
  form->SetGlobalVolume(40);
  EXPECT_EQ(fake->volume, 40);
}

TEST_F(MainWindowTest, HelpTextOfTheColumnGoesToTheStatusBar) {
  Start({kDemo.toStdString()});
  TMDIChild* c = form->WindowList[0];
  c->Tracks()->setFocus();
  for (int i = 0; i < 6; ++i) QTest::keyClick(c->Tracks(), Qt::Key_Right);  // 0,1,2,3,5,6,8
  EXPECT_EQ(c->Tracks()->View().CursorColumn, NoteColumn(0));
  EXPECT_TRUE(form->StatusPanel(0)->text().startsWith("Note from C-1 to B-8."));
  EXPECT_TRUE(c->Tracks()->toolTip().startsWith("Note from C-1 to B-8.\nNumpad 1-8 to octave."));
}

TEST_F(MainWindowTest, ChannelMappingMovesColumnsAndKeepsTheCursorOnItsChannel) {
  Start({kDemo.toStdString()});
  TMDIChild* c = form->WindowList[0];
  c->Tracks()->View().CursorColumn = NoteColumn(0) + 4;  // sample of chip channel A
  form->SetChannelsAllocation(6);                        // CBA: A is shown last
  EXPECT_EQ(c->Tracks()->View().CursorColumn, NoteColumn(2) + 4);
  EXPECT_EQ(c->Tracks()->View().ChannelUnderCursor(), 0);
}

TEST_F(MainWindowTest, SaveAsPT3TakesTheNewName) {
  const QString song = Copy("song.nx2");
  Start({song.toStdString()});
  TMDIChild* c = form->WindowList[0];
  c->MarkModified();
  const QString target = dir.filePath("song.pt3");
  ASSERT_TRUE(c->SavePT3(target, false, form->Folders().DemoFolder()));
  EXPECT_TRUE(QFileInfo(target).size() > 100);
  EXPECT_EQ(c->FileName, target);
  EXPECT_FALSE(c->SavedAsText);
  EXPECT_FALSE(c->Modified);
  EXPECT_EQ(form->RecentFiles.Entries()[0], target.toStdString());
  EXPECT_FALSE(form->OpenModule(target));  // now open under its new name
}

TEST_F(MainWindowTest, UnexpectedErrorBacksUpChangedModules) {
  const QString song = Copy("song.nx2");
  Start({song.toStdString()});
  TMDIChild* c = form->WindowList[0];
  c->MarkModified();
  ASSERT_TRUE(c->BackupPending);
  form->UnexpectedError();
  EXPECT_TRUE(QFileInfo::exists(dir.filePath("song ver 001.nx2")));
  EXPECT_FALSE(c->BackupPending);
  EXPECT_TRUE(Said("Nebrix Tracker", "Application error occured. Backup file saved."));
}

TEST_F(MainWindowTest, ClosingAskesAboutUnsavedChanges) {
  Start({Copy("song.nx2").toStdString()});
  TMDIChild* c = form->WindowList[0];
  c->MarkModified();
  recorder.answer = QMessageBox::Cancel;
  EXPECT_FALSE(form->close());
  EXPECT_TRUE(Said("Nebrix Tracker", "Edition song.nx2 is changed. Save it now?"));
  EXPECT_FALSE(form->Closing);
}

TEST_F(MainWindowTest, ScreenshotOfTheDemoSong) {
  Start({kDemo.toStdString()});
  ASSERT_EQ(form->WindowList.size(), 1u);
  TMDIChild* c = form->WindowList[0];
  // Position 3 shows the previous position's tail above line 0; the cursor goes to the
  // second channel's note on line 2.
  c->SelectPosition(3);
  c->Tracks()->setFocus();
  for (int i = 0; i < 2; ++i) QTest::keyClick(c->Tracks(), Qt::Key_Down);
  for (int i = 0; i < 15; ++i) QTest::keyClick(c->Tracks(), Qt::Key_Right);
  QTest::qWait(50);
  QImage shot = form->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  EXPECT_TRUE(shot.save(QDir::currentPath() + "/nebrix-screenshot.png"));
}

}  // namespace
}  // namespace nebrix
