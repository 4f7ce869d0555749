/*
 * Extends a text button with an optional red dot, which widens the size hint and replaces the
 * inherited painting while it is on.
 */
#include "ui/ProjectionUpdateButton.h"

#include "ui/ProjectionTypography.h"

#include <QPainter>

ProjectionUpdateButton::ProjectionUpdateButton(QWidget* parent)
    : ProjectionContentButton(QString(), QString(), parent) {}

void ProjectionUpdateButton::setBadged(bool value) {
    if (badged == value) {
        return;
    }
    badged = value;
    // The size hint depends on the flag, so the layout must ask again; a repaint alone would leave
    // the old width.
    updateGeometry();
    update();
}

QFont ProjectionUpdateButton::dotFont() const {
    return ProjectionTypography::font(9, false);
}

QSize ProjectionUpdateButton::sizeHint() const {
    QSize size = ProjectionContentButton::sizeHint();
    if (badged) {
        // The dot's text starts with two spaces, which serve as the gap.
        size.rwidth() += QFontMetrics(dotFont()).horizontalAdvance(dot());
    }
    return size;
}

void ProjectionUpdateButton::paintEvent(QPaintEvent* event) {
    if (!badged) {
        ProjectionContentButton::paintEvent(event);
        return;
    }
    // Title and dot centred together; the button has no symbol.
    const QFontMetrics titleMetrics(titleFont());
    const int titleWidth = titleMetrics.horizontalAdvance(text());
    const int dotWidth = QFontMetrics(dotFont()).horizontalAdvance(dot());
    // Width 200 with title 80 and dot 14 starts at 53; a title too wide to centre starts at the
    // inset.
    const int left = qMax(contentInset(), (width() - titleWidth - dotWidth) / 2);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(titleFont());
    painter.setPen(titleColor());
    painter.drawText(QRect(left, 0, titleWidth, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     text());
    painter.setFont(dotFont());
    painter.setPen(QColor(0xE5, 0x48, 0x4D));
    painter.drawText(QRect(left + titleWidth, 0, dotWidth, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, dot());
    // The inherited paintEvent() is skipped here, so the focus ring is drawn explicitly.
    paintFocusRing(painter);
}
