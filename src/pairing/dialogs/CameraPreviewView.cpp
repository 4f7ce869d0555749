/*
 * Holds the latest picture and paints it centred over black whenever Qt asks for a repaint.
 */
#include "pairing/dialogs/CameraPreviewView.h"

#include <QPainter>

CameraPreviewView::CameraPreviewView(QWidget* parent) : QWidget(parent) {
    // Qt then skips erasing the background, so paintEvent must cover the whole widget; its black
    // fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CameraPreviewView::show(QImage picture) {
    image = std::move(picture);
    update();
}

void CameraPreviewView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (image.isNull()) {
        return;
    }
    // A 640 × 480 picture in a 460 × 275 view becomes 366 × 275, with 47 pixels of black on each
    // side.
    const QSize size = image.size().scaled(this->size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
}
