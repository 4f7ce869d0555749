/*
 * Measures and paints a button made of an optional symbol and a title. Size hints and painting
 * both go through contentSize, symbolSide and contentInset, so what is drawn matches the space
 * that was asked for. Painting runs in a fixed order: the subclass's background, the clipped
 * content, then the focus ring on top. Subclasses change the look through the virtual font,
 * colour, background and radius hooks, and have to trigger a new layout themselves when a changed
 * font alters the width.
 */
#include "ui/ProjectionContentButton.h"

#include "ui/ProjectionPalette.h"
#include "ui/ProjectionTypography.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QPainter>

namespace {

constexpr int symbolGap = 6;
constexpr int verticalPadding = 4;
// The focus ring takes the outer 4 pixels of the frame; content starts one pixel inside it.
constexpr int ringRoom = 5;

} // namespace

ProjectionContentButton::ProjectionContentButton(const QString& title, const QString& symbolName,
                                                 QWidget* parent)
    : QAbstractButton(parent), currentSymbol(symbolName) {
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ProjectionContentButton::setSymbol(const QString& name) {
    currentSymbol = ProjectionSymbol(name);
    // Adding or removing a symbol changes the width, so a repaint alone is not enough.
    updateGeometry();
    update();
}

void ProjectionContentButton::setSymbolAfterTitle(bool after) {
    symbolTrails = after;
    // Swapping the order leaves the total width as it was, so no new layout is requested.
    update();
}

void ProjectionContentButton::setHorizontalPadding(int newPadding) {
    padding = qMax(0, newPadding);
    updateGeometry();
    update();
}

QColor ProjectionContentButton::titleColor() const {
    const bool dark = ProjectionPalette::isDark(this);
    return isEnabled() ? ProjectionPalette::color(ProjectionPalette::Name::brand, dark)
                       : disabledTitleColor(dark);
}

QColor ProjectionContentButton::disabledTitleColor(bool dark) {
    return dark ? ProjectionPalette::rgb(0.43, 0.48, 0.55)
                : ProjectionPalette::rgb(0.58, 0.64, 0.72);
}

QFont ProjectionContentButton::titleFont() const {
    return ProjectionTypography::font(13, false);
}

void ProjectionContentButton::paintBackground(QPainter&) {}

qreal ProjectionContentButton::cornerRadius(qreal) const {
    return 6;
}

void ProjectionContentButton::focusInEvent(QFocusEvent* event) {
    // Any other reason clears the flag, including a mouse click and the window becoming active
    // again, so the ring then stays off until the keyboard moves focus here.
    keyboardFocus = event->reason() == Qt::TabFocusReason ||
                    event->reason() == Qt::BacktabFocusReason ||
                    event->reason() == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
    update();
}

void ProjectionContentButton::focusOutEvent(QFocusEvent* event) {
    keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
    update();
}

int ProjectionContentButton::symbolSide() const {
    // The symbol scales with the title font: a font height of 17 gives 16.15, rounded to 16. Zero
    // stands for no symbol in the measuring and painting code.
    return currentSymbol.isNull() ? 0 : qRound(QFontMetrics(titleFont()).height() * 0.95);
}

QSize ProjectionContentButton::contentSize() const {
    const QFontMetrics metrics(titleFont());
    const int textWidth = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    const int side = symbolSide();
    // The gap counts only between two present parts, so a button with just a symbol or just a
    // title gets no stray space.
    const int gap = side > 0 && textWidth > 0 ? symbolGap : 0;
    return {textWidth + gap + side, qMax(metrics.height(), side)};
}

QSize ProjectionContentButton::sizeHint() const {
    const QSize content = contentSize();
    // With a 40-pixel title, a 16-pixel symbol and padding 8 the width is 40 + 6 + 16 + 2 * 8 =
    // 78; with padding 0 the inset is still 5, which gives 72.
    return {content.width() + 2 * contentInset(), content.height() + 2 * verticalPadding};
}

QSize ProjectionContentButton::minimumSizeHint() const {
    return sizeHint();
}

void ProjectionContentButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Comes before the clip is set, so a background can reach the widget's edges. Painter state
    // that an override leaves behind carries over into the drawing below.
    paintBackground(painter);

    const QRect inner = rect().adjusted(contentInset(), 0, -contentInset(), 0);
    painter.setClipRect(inner);
    const QColor color = titleColor();
    const QFont font = titleFont();
    const QFontMetrics metrics(font);
    const QSize content = contentSize();
    const int side = symbolSide();
    // Takes the symbol and gap back out of the content width, using the same condition as
    // contentSize: 62 - 16 - 6 = 40. The two have to change together.
    const int textWidth = content.width() - side - (side > 0 && !text().isEmpty() ? symbolGap : 0);
    // Centre the content; when it is wider than the frame, keep its start visible.
    int x = inner.left() + qMax(0, (inner.width() - content.width()) / 2);
    // QRect's centre is a whole pixel index, so half a pixel is added: at height 25 it is 12, and
    // the middle is 12.5.
    const qreal middle = rect().center().y() + 0.5;

    const auto drawSymbol = [&](int left) {
        currentSymbol.paint(painter, QRectF(left, middle - side / 2.0, side, side), color);
    };
    if (side > 0 && !symbolTrails) {
        drawSymbol(x);
        // The gap is added even without a title, which does no harm because nothing is drawn after
        // the symbol then.
        x += side + symbolGap;
    }
    if (!text().isEmpty()) {
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(QRect(x, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft,
                         text());
        x += textWidth + symbolGap;
    }
    if (side > 0 && symbolTrails) {
        drawSymbol(x);
    }

    paintFocusRing(painter);
}

int ProjectionContentButton::contentInset() const {
    // Keeps the content clear of the focus ring at any padding, so the layout does not shift when
    // the ring appears.
    return qMax(padding, ringRoom);
}

// Runs last and lifts the content clip first, because the ring lies in the band at the edges that
// the clip excludes.
void ProjectionContentButton::paintFocusRing(QPainter& painter) {
    if (!showsFocusRing()) {
        return;
    }
    // An accent ring at the edge and a line of the surface colour inside it, so that the ring
    // also shows on a fill of the accent itself.
    painter.setClipping(false);
    painter.setBrush(Qt::NoBrush);
    const bool dark = ProjectionPalette::isDark(this);
    // A 2-pixel pen centred 1 pixel in covers pixels 0 to 2; the inner line, 2 further in, covers
    // 2 to 4. The two therefore touch without overlapping, and content starting at 5 stays clear
    // of both.
    const QRectF outer = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = cornerRadius(outer.height());
    painter.setPen(QPen(ProjectionPalette::color(ProjectionPalette::Name::brand, dark), 2));
    painter.drawRoundedRect(outer, radius, radius);
    const QRectF inner = outer.adjusted(2, 2, -2, -2);
    // Reduced by the same 2 pixels to keep the curves parallel, 6 becoming 4, and held at zero for
    // an override that returns a radius below 2.
    const qreal innerRadius = qMax<qreal>(0, radius - 2);
    painter.setPen(QPen(ProjectionPalette::color(ProjectionPalette::Name::surface, dark), 2));
    painter.drawRoundedRect(inner, innerRadius, innerRadius);
}
