// The main window on the off-screen platform: start-up with files on the command line, the
// "already opened" rule, windows side by side, and a screenshot of the demo song.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTemporaryDir>
#include <QTest>

#include "editor/message_box.h"
#include "editor/pattern_editor.h"
#include "shell/main_window.h"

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

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<TMainForm>();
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
  MessageRecorder recorder;
  std::unique_ptr<TMainForm> form;
};

TEST_F(MainWindowTest, ScreenshotOfTheDemoSong) {
  Start({kDemo.toStdString()});
  ASSERT_EQ(form->WindowList.size(), 1u);
  TMDIChild* c = form->WindowList[0];
  // Position 3 shows the previous position's tail above line 0; the cursor goes to the
  // second channel's note on line 2.
  c->SelectPosition(3);
  c->Tracks()->setFocus();
  for (int i = 0; i < 2; ++i) QTest::keyClick(c->Tracks(), Qt::Key_Down);
  for (int i = 0; i < 14; ++i) QTest::keyClick(c->Tracks(), Qt::Key_Right);
  QTest::qWait(50);
  QImage shot = form->grab().toImage();
  EXPECT_FALSE(shot.isNull());
  shot.save(QDir::currentPath() + "/nebrix-screenshot.png");
}

}  // namespace
}  // namespace nebrix
