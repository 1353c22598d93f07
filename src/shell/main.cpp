// nebrix: the desktop program.
#include <QTimer>
#include <string>
#include <vector>

#include "shell/application.h"
#include "shell/main_window.h"

int main(int argc, char** argv) {
  nebrix::TNebrixApplication app(argc, argv);
  nebrix::TMainForm mainForm;
  app.OnUnexpectedError = [&mainForm] { mainForm.UnexpectedError(); };

  std::vector<std::string> args;
  for (const QString& a : app.arguments().mid(1)) args.push_back(a.toStdString());
  mainForm.CheckCommandLine(args);
  mainForm.show();
  // The start-up step runs once the window is on screen.
  QTimer::singleShot(0, &mainForm, [&mainForm] { mainForm.StartupStep(); });
  return app.exec();
}
