// The program's message boxes in one place, so that every text and caption goes through one
// call, and a test can answer them instead of a person.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

namespace nebrix {

enum class TMessageKind { kInformation, kWarning, kError, kQuestion };

struct TMessage {
  TMessageKind kind;
  QString caption;
  QString text;
};

// Shows a message; for a question returns the button chosen among `buttons`.
QMessageBox::StandardButton ShowMessage(QWidget* parent, TMessageKind kind, const QString& caption,
                                        const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// Replaces the boxes (tests): the handler sees every message and gives the answer. An empty
// handler brings the boxes back.
using TMessageHandler = std::function<QMessageBox::StandardButton(const TMessage&)>;
void SetMessageHandler(TMessageHandler handler);

}  // namespace nebrix
