/*
 * Shortens the text to the current width at each paint, so text() keeps the whole string.
 */
#include "ui/PreviewElidedLabel.h"

#include <QPainter>

PreviewElidedLabel::PreviewElidedLabel(QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize PreviewElidedLabel::minimumSizeHint() const {
    // Zero width lets a layout squeeze the label below its text, which QLabel's own hint would
    // prevent.
    return {0, QLabel::minimumSizeHint().height()};
}

void PreviewElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(area, int(alignment()) | Qt::TextSingleLine, shown);
}
