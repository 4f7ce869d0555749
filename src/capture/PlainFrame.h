#pragma once

#include "compose/CompositionRecipe.h"

#include <QRect>
#include <optional>

extern "C" {
#include <libavutil/pixfmt.h>
}

// A recorded picture that is the decoded frame itself: one upright, unwarped, unkeyed and
// unrecoloured layer, sampled linearly and placed on whole pixels of the 4:2:0 chroma grid inside
// the picture (at the frame's own size, or scaled into place with black bands). Such a picture
// needs no GL: the frame is scaled straight into the encoder's format.
struct PlainFrame {
    TrackFrame::Image image;
    // Where the frame goes in the picture, top row first (the recipe's y runs upwards).
    QRect placement;

    // The recipe as a plain frame, when it is one and the frame's YUV matrix is `matrix`, the
    // recording's; none otherwise.
    static std::optional<PlainFrame> of(const CompositionRecipe& recipe, AVColorSpace matrix);
    // The matrix a frame's YUV is read with, as the renderer reads it: BT.709 when the stream
    // says so, BT.601 otherwise.
    static AVColorSpace matrixOf(const AVFrame& frame);
};
