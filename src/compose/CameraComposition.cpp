/*
 * Builds the two-layer recipe of a camera view as plain data: the camera picture at the bottom,
 * the keyed HUD above it. The first-person view works out both rectangles from the picture sizes
 * and the output, then hands them to the general composition, which sets placement, sampling and
 * key.
 */
#include "compose/CameraComposition.h"

#include "compose/PreviewComposition.h"

#include <algorithm>

// The tighter of the two limits sets one scale for both sides. A 480 x 640 HUD in 1920 x 1080
// allows 2.88 by width and about 1.47 by height, so the box is about 705 x 940.
QRectF CameraComposition::hudBox(QSizeF output, QSizeF hud) {
    const double k =
        std::min(output.width() * 0.72 / hud.width(), output.height() * 0.87 / hud.height());
    const QSizeF size(k * hud.width(), k * hud.height());
    return {output.width() / 2 - size.width() / 2, output.height() / 2 - size.height() / 2,
            size.width(), size.height()};
}

CompositionRecipe CameraComposition::composite(const TrackFrame::Image& hud,
                                               CompositionRecipe::Layer camera,
                                               const QRectF& background,
                                               const std::optional<QRectF>& overlay, QSize output,
                                               GlassesDisplayMode displayMode, double opacity) {
    camera.placement = background;
    camera.sampling = CompositionRecipe::Sampling::linear;
    CompositionRecipe recipe{output, {std::move(camera)}};
    if (!overlay) {
        return recipe;
    }
    // Layers are composited in order, so the HUD has to come after the camera.
    CompositionRecipe::Layer layer;
    layer.image = hud;
    layer.placement = *overlay;
    layer.key =
        CompositionRecipe::Key{displayMode.kind == GlassesDisplayMode::singleGreen, opacity};
    // Source pixels per output pixel; below 1 in both directions the HUD is enlarged, where
    // linear filtering would blur its thin strokes.
    const bool enlarged = hud->width < overlay->width() && hud->height < overlay->height();
    layer.sampling =
        enlarged ? CompositionRecipe::Sampling::hud : CompositionRecipe::Sampling::linear;
    recipe.layers.push_back(std::move(layer));
    return recipe;
}

CompositionRecipe CameraComposition::firstPerson(const TrackFrame::Image& hud,
                                                CompositionRecipe::Layer camera, QSize output,
                                                GlassesDisplayMode displayMode) {
    // Placement goes by the upright extent: at 90 or 270 degrees a 640 x 480 image counts as 480 x
    // 640.
    const bool sideways = camera.turn % 180 != 0;
    const QSizeF upright = sideways ? QSizeF(camera.image->height, camera.image->width)
                                    : QSizeF(camera.image->width, camera.image->height);
    const QRectF rect(QPointF(0, 0), QSizeF(output));
    const QRectF background = PreviewComposition::imageRect(upright, rect, true);
    return composite(hud, std::move(camera), background,
                     hudBox(rect.size(), QSizeF(hud->width, hud->height)), output, displayMode,
                     1.0);
}
