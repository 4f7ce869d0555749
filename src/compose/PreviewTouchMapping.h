#pragma once

#include "media/GlassesInput.h"

#include <QPointF>
#include <QRectF>
#include <QSize>

namespace PreviewTouchMapping {

// The glasses' pixel under `point` (drawable pixels, y down, as the glasses count) of a screen
// of `screen` pixels shown in `hud`; clamped to the screen, so the rectangle's far edges map to
// its last row and column.
TouchPosition glassesPosition(QPointF point, const QRectF& hud, QSize screen);

} // namespace PreviewTouchMapping
