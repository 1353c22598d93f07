/*
 * Shows a message box of the given kind, or passes the message to a handler if one is set. Setting
 * an empty handler brings the boxes back.
 */
#include "editor/message_box.h"

namespace nebrix {

namespace {

TMessageHandler& Handler() {
  // Created on first use, so it exists even if a handler is set during static initialization.
  static TMessageHandler handler;
  return handler;
}

}  // namespace

void SetMessageHandler(TMessageHandler handler) {
  Handler() = std::move(handler);
}

QMessageBox::StandardButton ShowMessage(QWidget* parent, TMessageKind kind, const QString& caption,
                                        const QString& text, QMessageBox::StandardButtons buttons) {
  // The handler's answer is returned as it is; it is not told the parent or the buttons offered.
  if (Handler()) return Handler()({kind, caption, text});
  switch (kind) {
    case TMessageKind::kInformation:
      return QMessageBox::information(parent, caption, text, buttons);
    case TMessageKind::kWarning:
      return QMessageBox::warning(parent, caption, text, buttons);
    case TMessageKind::kError:
      return QMessageBox::critical(parent, caption, text, buttons);
    case TMessageKind::kQuestion:
      return QMessageBox::question(parent, caption, text, buttons);
  }
  return QMessageBox::NoButton;
}

}  // namespace nebrix
