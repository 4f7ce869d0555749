#pragma once

#include "compose/CompositionRecipe.h"
#include "media/GlassesDisplayMode.h"

#include <QRectF>
#include <QSizeF>
#include <optional>

// The camera views' picture: a camera picture under the glasses' HUD, whose black is keyed
// out. Pure placement rules; the painter runs the keyer and the HUD scaler.
class CameraComposition {
public:
    // The first-person view's HUD box: the HUD as large as fits 72 % of the width and 87 % of
    // the height, centred.
    static QRectF hudBox(QSizeF output, QSizeF hud);

    // `camera` (its image, turn and warp set) drawn into `background`, then the keyed HUD into
    // `overlay` at `opacity` (no HUD without an overlay), over black, in (0, 0, output). The HUD
    // is enlarged by the sharp HUD scaler, shrunk linearly.
    static CompositionRecipe composite(const TrackFrame::Image& hud,
                                       CompositionRecipe::Layer camera, const QRectF& background,
                                       const std::optional<QRectF>& overlay, QSize output,
                                       GlassesDisplayMode displayMode, double opacity);

    // The first-person picture of a HUD frame: `camera`, the camera frame paired with it (its
    // image, upright turn and head-tracking warp set), filling the output, the HUD in its box.
    static CompositionRecipe firstPerson(const TrackFrame::Image& hud,
                                         CompositionRecipe::Layer camera, QSize output,
                                         GlassesDisplayMode displayMode);
};
