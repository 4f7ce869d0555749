/*
 * Scales a point from the HUD rectangle to screen pixels and limits it to the screen.
 */
#include "compose/PreviewTouchMapping.h"

#include <algorithm>

namespace {

// The cast drops fractions; on a 480-pixel side, 480.0 becomes 479. `size` must be at least 1.
std::uint32_t clamped(double value, int size) {
    return static_cast<std::uint32_t>(std::clamp(value, 0.0, double(size - 1)));
}

} // namespace

TouchPosition PreviewTouchMapping::glassesPosition(QPointF point, const QRectF& hud, QSize screen) {
    const double x = (point.x() - hud.left()) * screen.width() / hud.width();
    const double y = (point.y() - hud.top()) * screen.height() / hud.height();
    return {clamped(x, screen.width()), clamped(y, screen.height()),
            static_cast<std::uint16_t>(screen.width()),
            static_cast<std::uint16_t>(screen.height())};
}
