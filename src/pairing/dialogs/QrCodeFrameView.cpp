/*
 * Paints the backdrop behind its child picture.
 */
#include "pairing/dialogs/QrCodeFrameView.h"

#include "ui/ProjectionPalette.h"

#include <QPainter>

QrCodeFrameView::QrCodeFrameView(QWidget* parent) : QWidget(parent) {}

void QrCodeFrameView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ProjectionPalette::color(ProjectionPalette::Name::border, this), 1));
    painter.setBrush(Qt::white);
    // The half-pixel inset centres the 1-pixel pen on whole pixels: width 280 spans 0.5 to 279.5.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
}
