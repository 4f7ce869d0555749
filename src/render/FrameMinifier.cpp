/*
 * Shrinks one frame per call through a cached scaler and a single reused output frame. A call
 * first turns away unusable input, then rebuilds both objects if the source size, format or target
 * size changed, then scales and copies the colour signalling. The returned frame stays owned by
 * this object, so callers must not free it.
 */
#include "render/FrameMinifier.h"

#include "render/RgbaConverter.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

FrameMinifier::~FrameMinifier() {
    sws_freeContext(context);
    av_frame_free(&output);
}

const AVFrame* FrameMinifier::minify(const AVFrame& frame, QSize size) {
    if (!RgbaConverter::accepts(frame) || size.isEmpty() || size.width() > frame.width ||
        size.height() > frame.height) {
        return nullptr;
    }
    // The full-range planar format has the same planes: named as the plain one, swscale keeps the
    // samples as they are instead of converting their range; the signalling goes with the frame.
    const int format = frame.format == AV_PIX_FMT_YUVJ420P ? AV_PIX_FMT_YUV420P : frame.format;
    const Kind wanted{{frame.width, frame.height}, format, size};
    // A null context forces another attempt after a failed rebuild, when `kind` already equals
    // `wanted`.
    if (context == nullptr || !(wanted == kind)) {
        sws_freeContext(context);
        av_frame_free(&output);
        kind = wanted;
        context =
            sws_getContext(frame.width, frame.height, AVPixelFormat(format), size.width(),
                           size.height(), AV_PIX_FMT_YUV420P, SWS_AREA, nullptr, nullptr, nullptr);
        output = av_frame_alloc();
        if (output != nullptr) {
            output->format = AV_PIX_FMT_YUV420P;
            output->width = size.width();
            output->height = size.height();
        }
        // Both go together on failure, so a non-null context implies an allocated output.
        if (context == nullptr || output == nullptr || av_frame_get_buffer(output, 0) != 0) {
            sws_freeContext(context);
            context = nullptr;
            av_frame_free(&output);
            return nullptr;
        }
    }
    if (sws_scale(context, frame.data, frame.linesize, 0, frame.height, output->data,
                  output->linesize) != size.height()) {
        return nullptr;
    }
    // The output is plain YUV420P, so full range implied only by the YUVJ420P format must be
    // written out here.
    output->colorspace = frame.colorspace;
    output->color_range =
        frame.color_range == AVCOL_RANGE_JPEG || frame.format == AV_PIX_FMT_YUVJ420P
            ? AVCOL_RANGE_JPEG
            : frame.color_range;
    return output;
}
