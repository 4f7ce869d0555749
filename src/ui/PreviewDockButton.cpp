/*
 * Gives the shared content button a caller-chosen look: setLook stores three colours, and the
 * colour, font and background hooks that the base class calls while measuring and painting read
 * them back. An invalid QColor marks a part that is left out, so the validity of the pill colour
 * also decides the font weight.
 */
#include "ui/PreviewDockButton.h"

#include "ui/ProjectionPalette.h"
#include "ui/ProjectionTypography.h"

#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>

namespace {

constexpr qreal pillRadius = 15;
constexpr int titleSize = 13;

} // namespace

PreviewDockButton::PreviewDockButton(const QString& title, const QString& symbolName,
                                     QWidget* parent)
    : ProjectionContentButton(title, symbolName, parent) {
    setHorizontalPadding(8);
    // Keys belong to the glasses while the window is active; the dock is for the pointer and
    // the accessibility tree.
    setFocusPolicy(Qt::NoFocus);
}

void PreviewDockButton::setLook(const QColor& tint, const QColor& pillBackground,
                                const QColor& pillBorder) {
    tintColor = tint;
    background = pillBackground;
    border = pillBorder;
    // A valid background makes the title bold, which can change its width, so the layout has to
    // ask for the size again.
    updateGeometry();
    update();
}

void PreviewDockButton::setOn(bool on) {
    const QSignalBlocker quiet(this);
    setChecked(on);
}

QColor PreviewDockButton::titleColor() const {
    if (!isEnabled()) {
        // The dark variant is taken whatever the window's appearance is.
        return disabledTitleColor(true);
    }
    return tintColor.isValid() ? tintColor : palette().color(QPalette::WindowText);
}

QFont PreviewDockButton::titleFont() const {
    return ProjectionTypography::font(titleSize, background.isValid());
}

QSize PreviewDockButton::sizeHint() const {
    return ProjectionContentButton::sizeHint().expandedTo(minimumSize());
}

void PreviewDockButton::paintBackground(QPainter& painter) {
    if (!background.isValid() && !border.isValid()) {
        return;
    }
    // Moved in by half a pixel, the 1-pixel border covers whole pixels: at width 100 its lines are
    // centred on 0.5 and 99.5.
    const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(pill, pillRadius, pillRadius);
    painter.fillPath(path, background.isValid() ? background : QColor(Qt::transparent));
    if (border.isValid()) {
        painter.setPen(QPen(border, 1));
        painter.drawPath(path);
    }
}
