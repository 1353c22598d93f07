/*
 * Passes any exception thrown during event delivery to an installed callback, then ends the event
 * loop.
 */
#include "shell/application.h"

#include <cstdlib>

namespace nebrix {

TNebrixApplication::TNebrixApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName("Nebrix Tracker");
  setApplicationDisplayName("Nebrix Tracker");
  setApplicationVersion("2.6.1");
}

bool TNebrixApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    if (failing_) std::abort();  // the error path itself failed
    failing_ = true;
    if (OnUnexpectedError) OnUnexpectedError();
    // This is QCoreApplication::exit, which only asks the loop to stop and returns here.
    exit(1);
    return false;
  }
}

}  // namespace nebrix
