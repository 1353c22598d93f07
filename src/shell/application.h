// The application object: an error that escapes any event handler reaches the main window's
// unexpected-error path instead of ending the program without a word.
#pragma once

#include <QApplication>
#include <functional>

namespace nebrix {

class TNebrixApplication : public QApplication {
 public:
  TNebrixApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
  // Called once with the error; the program ends afterwards.
  std::function<void()> OnUnexpectedError;

 private:
  bool failing_ = false;
};

}  // namespace nebrix
