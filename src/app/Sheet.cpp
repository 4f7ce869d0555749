/*
 * Builds a window-modal message box with both texts localized, and returns it unopened and without
 * buttons.
 */
#include "app/Sheet.h"

#include "services/ProjectionLanguage.h"

#include <QMessageBox>

QMessageBox* Sheet::alert(QWidget* parent, const QString& title, const QString& text) {
    auto* alert = new QMessageBox(parent);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setText(localized(title));
    alert->setInformativeText(localized(text));
    return alert;
}
