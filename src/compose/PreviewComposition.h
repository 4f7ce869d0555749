#pragma once

#include "compose/CompositionRecipe.h"
#include "media/GlassesDisplayMode.h"

#include <QRectF>
#include <QSizeF>

// The placement and scaling rules of the preview's pictures: pure maths, no GL.
class PreviewComposition {
public:
    // Aspect-preserving placement of a picture of `size` in `rect`: fitted (centred, with bands)
    // or filled (covering `rect`, overhanging on two sides).
    static QRectF imageRect(QSizeF size, const QRectF& rect, bool fill);

    // The screen view: the glasses picture fitted into (0, 0, output) over black. Only the window
    // (`screenPreview`) uses the pixel-exact samplings; exports always sample linearly.
    static CompositionRecipe screen(const TrackFrame::Image& image, QSize output,
                                    GlassesDisplayMode displayMode, bool screenPreview);

    // The sampling of a picture scaled by (sx, sy) into the window.
    static CompositionRecipe::Sampling sampling(double sx, double sy);

    // The largest size with the drawable's aspect ratio inside `size`, rounded down to even
    // numbers, at least 2 x 2; `size` itself while the drawable size is unknown.
    static QSizeF croppedExportSize(QSizeF size, QSizeF drawable);

    static CompositionRecipe::Recolour recolour(GlassesDisplayMode displayMode);
};
