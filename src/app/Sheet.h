#pragma once

#include <QString>

class QMessageBox;
class QWidget;

namespace Sheet {

// A window-modal alert on `parent` that deletes itself when answered; `title` and `text` are
// source texts. The caller adds the buttons and opens it.
QMessageBox* alert(QWidget* parent, const QString& title, const QString& text);

} // namespace Sheet
