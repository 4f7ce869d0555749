/*
 * Paints a short text in a bordered pill, without a child label. The size comes from the text's
 * width in the widget's font, and the colours are looked up on each paint, so only the text itself
 * is state to keep in step.
 */
#include "ui/ProjectionPillTag.h"

#include "ui/ProjectionPalette.h"
#include "ui/ProjectionTypography.h"

#include <QFontMetrics>
#include <QPainter>

namespace {

constexpr int tagHeight = 22;
constexpr int tagPadding = 10;
constexpr qreal tagRadius = 11;

} // namespace

ProjectionPillTag::ProjectionPillTag(const QString& text, QWidget* parent)
    : QWidget(parent), title(text) {
    setFont(ProjectionTypography::font(12, false));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The text is painted, so no label carries it: screen readers read it as the tag's name.
    setAccessibleName(title);
}

// The accessible name is a separate copy and must follow the text. With a fixed size policy the
// tag changes width only once updateGeometry() makes the layout read sizeHint() again.
void ProjectionPillTag::setText(const QString& text) {
    title = text;
    setAccessibleName(title);
    updateGeometry();
    update();
}

// A text 30 pixels wide gives a tag of 50 by 22.
QSize ProjectionPillTag::sizeHint() const {
    return {QFontMetrics(font()).horizontalAdvance(title) + 2 * tagPadding, tagHeight};
}

void ProjectionPillTag::paintEvent(QPaintEvent*) {
    using P = ProjectionPalette;
    const bool dark = P::isDark(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(P::color(P::Name::border, dark), 1));
    painter.setBrush(P::color(P::Name::surfaceAlt, dark));
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // At the usual height of 22 the frame is 21 high, so the radius is 10.5 and the ends are half
    // circles; the full 11 applies from a height of 23.
    const qreal radius = qMin(tagRadius, frame.height() / 2);
    painter.drawRoundedRect(frame, radius, radius);
    painter.setPen(P::color(P::Name::secondaryText, dark));
    painter.drawText(rect().adjusted(tagPadding, 0, -tagPadding, 0), Qt::AlignCenter, title);
}
