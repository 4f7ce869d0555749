#include "preview/PreviewWindow.h"

#include <QCloseEvent>

PreviewWindow::PreviewWindow() {
    setWindowFlag(Qt::Window);
    resize(720, 650);
}

void PreviewWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (closeRequested) {
        closeRequested();
    }
}
