/*
 * Draws the pill's background and supplies title font, title colour and size to
 * ProjectionContentButton. look() is the single place where style, appearance and button state
 * turn into colours; both paintBackground() and titleColor() call it, so background and title
 * agree. Nothing it returns is stored, which is why a change of hover or title size only has to
 * ask for a repaint, plus a new layout where the size is affected.
 */
#include "ui/ProjectionPillButton.h"

#include "ui/ProjectionPalette.h"
#include "ui/ProjectionTypography.h"

#include <QPainter>

namespace {

constexpr int pillHeight = 40;
constexpr int pillPadding = 18;

} // namespace

ProjectionPillButton::ProjectionPillButton(ButtonStyle style, const QString& title,
                                           const QString& symbolName, QWidget* parent)
    : ProjectionContentButton(title, symbolName, parent), style(style) {
    setHorizontalPadding(pillPadding);
    setMinimumHeight(pillHeight);
    // The fixed vertical policy holds the button at the height of its size hint, while the width
    // may follow the layout.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The title's width depends on the font size, so the layout has to ask for the size hint again
// before the repaint looks right.
void ProjectionPillButton::setTitleSize(double titleSize) {
    size = titleSize;
    updateGeometry();
    update();
}

QFont ProjectionPillButton::titleFont() const {
    return ProjectionTypography::font(size, style != ButtonStyle::secondary);
}

// A title too tall for the pill raises the height above 40; a smaller one never lowers it.
QSize ProjectionPillButton::sizeHint() const {
    const QSize natural = ProjectionContentButton::sizeHint();
    return {natural.width(), qMax(pillHeight, natural.height())};
}

QColor ProjectionPillButton::titleColor() const {
    return look().title;
}

// Pressed wins over hovered, and hover counts only while the button is enabled. An outline left
// unset stays invalid, which paintBackground() takes as no border; that is the case for primary.
ProjectionPillButton::Look ProjectionPillButton::look() const {
    using P = ProjectionPalette;
    const bool dark = P::isDark(this);
    const bool enabled = isEnabled();
    const bool pressed = isDown();
    const bool hoveredEnabled = hover && enabled;
    const QColor disabledTitle = disabledTitleColor(dark);
    Look look;
    switch (style) {
    case ButtonStyle::primary:
        look.fill = enabled ? P::color(P::Name::brand, dark)
                            : (dark ? P::rgb(1 / 3.0, 1 / 3.0, 1 / 3.0)
                                    : P::rgb(2 / 3.0, 2 / 3.0, 2 / 3.0));
        if (pressed) {
            look.fill.setAlphaF(0.78f);
        } else if (hoveredEnabled) {
            look.fill.setAlphaF(0.88f);
        }
        look.title = enabled ? P::rgb(0, 0.075, 0.129) : disabledTitle;
        break;
    case ButtonStyle::secondary: {
        const QColor surfaceAlt = P::color(P::Name::surfaceAlt, dark);
        const QColor border = P::color(P::Name::border, dark);
        // Pressed fills the pill with the border's own colour, so the outline merges into it;
        // hover goes only 0.3 of the way there.
        look.fill = pressed          ? border
                    : hoveredEnabled ? P::blend(surfaceAlt, border, 0.3)
                                     : surfaceAlt;
        look.outline = border;
        look.title = enabled ? P::color(P::Name::text, dark) : disabledTitle;
        break;
    }
    case ButtonStyle::danger: {
        const QColor outline = dark ? P::rgb(0.925, 0.329, 0.2, 0.55) : P::rgb(0.969, 0.722, 0.69);
        look.fill = dark ? P::rgb(0.169, 0.055, 0.078) : P::rgb(1, 0.925, 0.914);
        if (pressed) {
            look.fill.setAlphaF(0.75f);
        } else if (hoveredEnabled) {
            look.fill = outline;
            // Replaces the alpha copied from the outline, which is 0.55 in the dark appearance, so
            // hover has the same strength in both.
            look.fill.setAlphaF(0.35f);
        }
        look.outline = outline;
        look.title =
            enabled ? (dark ? P::rgb(1, 0.62, 0.58) : P::rgb(0.706, 0.137, 0.094)) : disabledTitle;
        break;
    }
    }
    return look;
}

void ProjectionPillButton::paintBackground(QPainter& painter) {
    const Look current = look();
    // A 1-pixel pen is centred on its path, so the half-pixel inset keeps the whole border inside
    // the widget. A 40-pixel pill gets a frame 39 high and a radius of 19.5.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = cornerRadius(frame.height());
    painter.setPen(current.outline.isValid() ? QPen(current.outline, 1) : QPen(Qt::NoPen));
    painter.setBrush(current.fill);
    painter.drawRoundedRect(frame, radius, radius);
}

qreal ProjectionPillButton::cornerRadius(qreal height) const {
    return height / 2;
}

// Records only where the pointer is; look() combines it with the enabled state.
void ProjectionPillButton::enterEvent(QEnterEvent* event) {
    hover = true;
    update();
    ProjectionContentButton::enterEvent(event);
}

void ProjectionPillButton::leaveEvent(QEvent* event) {
    hover = false;
    update();
    ProjectionContentButton::leaveEvent(event);
}
