/*
 * Turns picture and window sizes into whole-pixel placements, then picks the filter from the scale
 * that results. The screen view fits the picture first and measures the scale on the rounded
 * rectangle, so the filter matches what is really drawn.
 */
#include "compose/PreviewComposition.h"

#include <algorithm>
#include <cmath>

QRectF PreviewComposition::imageRect(QSizeF size, const QRectF& rect, bool fill) {
    const double sx = rect.width() / size.width();
    const double sy = rect.height() / size.height();
    double w = 0;
    double h = 0;
    if (fill) {
        // The larger scale covers both directions: 1600 x 800 in a 1000 x 1000 rectangle at the
        // origin scales by 1.25 to 2000 x 1000, placed at x = -500. Rounding up keeps a fraction
        // from leaving an uncovered edge.
        const double s = std::max(sx, sy);
        w = std::ceil(size.width() * s);
        h = std::ceil(size.height() * s);
    } else {
        const double s = std::min(sx, sy);
        w = std::round(size.width() * s);
        h = std::round(size.height() * s);
    }
    const QPointF centre = rect.center();
    return {std::floor(centre.x() - w / 2), std::floor(centre.y() - h / 2), w, h};
}

CompositionRecipe::Sampling PreviewComposition::sampling(double sx, double sy) {
    if (std::min(sx, sy) < 1.5) {
        return CompositionRecipe::Sampling::linear;
    }
    // Exact equality is intended: 2.0 in both directions gives nearest, 2.5 gives sharp, and so do
    // two scales that rounding has set slightly apart.
    if (sx == sy && sx == std::floor(sx)) {
        return CompositionRecipe::Sampling::nearest;
    }
    return CompositionRecipe::Sampling::sharp;
}

CompositionRecipe::Recolour PreviewComposition::recolour(GlassesDisplayMode displayMode) {
    return displayMode.kind == GlassesDisplayMode::singleGreen ? CompositionRecipe::Recolour::green
                                                               : CompositionRecipe::Recolour::none;
}

CompositionRecipe PreviewComposition::screen(const TrackFrame::Image& image, QSize output,
                                             GlassesDisplayMode displayMode, bool screenPreview) {
    const QSizeF source(image->width, image->height);
    const QRectF placement = imageRect(source, QRectF(QPointF(0, 0), QSizeF(output)), false);
    CompositionRecipe::Layer layer{image, placement, CompositionRecipe::Sampling::linear,
                                   recolour(displayMode)};
    if (screenPreview) {
        layer.sampling =
            sampling(placement.width() / source.width(), placement.height() / source.height());
    }
    return {output, {layer}};
}

QSizeF PreviewComposition::croppedExportSize(QSizeF size, QSizeF drawable) {
    if (!(drawable.width() > 0) || !(drawable.height() > 0)) {
        return size;
    }
    const double s = std::min(size.height() / drawable.height(), size.width() / drawable.width());
    // Halving, flooring and doubling gives even sides: 480 x 640 with a 960 x 1002 drawable scales
    // by 0.5 to 480 x 501, which becomes 480 x 500.
    return {std::max(2 * std::floor(s * drawable.width() / 2), 2.0),
            std::max(2 * std::floor(s * drawable.height() / 2), 2.0)};
}
