/*
 * Decides whether a composition is just one decoded frame that can skip rendering. `of` rejects a
 * recipe at the first property that would need real composing, then turns the layer's placement
 * into a top-down rectangle and checks it against the chroma grid and the picture's bounds.
 */
#include "capture/PlainFrame.h"

#include <cmath>

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace {

// The decoder's 4:2:0 layouts, read in memory or after a download from the hardware.
bool plainLayout(const AVFrame& frame) {
    auto format = static_cast<AVPixelFormat>(frame.format);
    // A hardware frame's own `format` names the surface type; the pixel layout behind it is in the
    // frames context.
    if (frame.hw_frames_ctx != nullptr) {
        format = reinterpret_cast<const AVHWFramesContext*>(frame.hw_frames_ctx->data)->sw_format;
    }
    return format == AV_PIX_FMT_NV12 || format == AV_PIX_FMT_YUV420P ||
           format == AV_PIX_FMT_YUVJ420P;
}

bool whole(double value) {
    return value == std::floor(value);
}

} // namespace

AVColorSpace PlainFrame::matrixOf(const AVFrame& frame) {
    return frame.colorspace == AVCOL_SPC_BT709 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
}

std::optional<PlainFrame> PlainFrame::of(const CompositionRecipe& recipe, AVColorSpace matrix) {
    if (recipe.layers.size() != 1) {
        return std::nullopt;
    }
    const CompositionRecipe::Layer& layer = recipe.layers.front();
    if (!layer.image || layer.image->width <= 0 || layer.image->height <= 0 ||
        !plainLayout(*layer.image) || matrixOf(*layer.image) != matrix ||
        layer.sampling != CompositionRecipe::Sampling::linear ||
        layer.recolour != CompositionRecipe::Recolour::none || layer.turn != 0 || layer.warp ||
        layer.key) {
        return std::nullopt;
    }
    const QRectF& place = layer.placement;
    // Tested before the casts below, which would otherwise cut off fractions unnoticed.
    if (!whole(place.x()) || !whole(place.y()) || !whole(place.width()) || !whole(place.height())) {
        return std::nullopt;
    }
    // Flips the y axis: in a picture 1080 high, a layer at y 100 with height 800 ends at 900, so
    // its top row is 1080 - 900 = 180.
    const QRect rect(static_cast<int>(place.x()),
                     recipe.output.height() - static_cast<int>(place.y() + place.height()),
                     static_cast<int>(place.width()), static_cast<int>(place.height()));
    // Chroma covers two by two pixels: a rectangle off that grid would need its chroma resampled.
    const bool onGrid =
        rect.x() % 2 == 0 && rect.y() % 2 == 0 && rect.width() % 2 == 0 && rect.height() % 2 == 0;
    if (rect.isEmpty() || !onGrid || !QRect(QPoint(0, 0), recipe.output).contains(rect)) {
        return std::nullopt;
    }
    return PlainFrame{layer.image, rect};
}
