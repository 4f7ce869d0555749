#include "render/RgbaConverter.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

RgbaConverter::~RgbaConverter() {
    sws_freeContext(context);
}

bool RgbaConverter::accepts(const AVFrame& frame) {
    return frame.hw_frames_ctx == nullptr && frame.width > 0 && frame.height > 0 &&
           (frame.format == AV_PIX_FMT_YUV420P || frame.format == AV_PIX_FMT_YUVJ420P ||
            frame.format == AV_PIX_FMT_NV12);
}

bool RgbaConverter::convert(const AVFrame& frame, std::uint8_t* out, int pitch, bool bgra) {
    if (!accepts(frame)) {
        return false;
    }
    // The same signalling as the layer program reads: BT.709 when the stream says so, BT.601
    // otherwise; limited range unless full range is signalled. The full-range format is the
    // planar one with its range said explicitly, which swscale prefers.
    const Kind wanted{frame.width,
                      frame.height,
                      frame.format == AV_PIX_FMT_YUVJ420P ? AV_PIX_FMT_YUV420P : frame.format,
                      frame.colorspace == AVCOL_SPC_BT709,
                      frame.color_range == AVCOL_RANGE_JPEG || frame.format == AV_PIX_FMT_YUVJ420P,
                      bgra};
    if (context == nullptr || !(wanted == kind)) {
        sws_freeContext(context);
        kind = wanted;
        // Same size in and out: swscale takes its unscaled converters; the scaling flag only
        // names the chroma filter of the generic path.
        context = sws_getContext(kind.width, kind.height, AVPixelFormat(kind.format), kind.width,
                                 kind.height, kind.bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_RGBA,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (context == nullptr) {
            return false;
        }
        const int* matrix = sws_getCoefficients(kind.bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
        // Brightness 0, contrast and saturation 1.0 in 16.16 fixed point.
        if (sws_setColorspaceDetails(context, matrix, kind.full ? 1 : 0, matrix, 1, 0, 1 << 16,
                                     1 << 16) < 0) {
            sws_freeContext(context);
            context = nullptr;
            return false;
        }
    }
    std::uint8_t* const rows[4] = {out, nullptr, nullptr, nullptr};
    const int pitches[4] = {pitch, 0, 0, 0};
    return sws_scale(context, frame.data, frame.linesize, 0, frame.height, rows, pitches) ==
           frame.height;
}
