/*
 * Moves pictures between Qt and FFmpeg. Camera frames already in a 4:2:0 layout are copied plane
 * by plane, others go through a QImage and swscale into NV12, and `toImage` scales a frame back to
 * RGB. The results own their pixels, so they outlive the mapped buffer or image they came from.
 * Failures come back as a null frame or null image.
 */
#include "camera/CameraImage.h"

#include <QVideoFrame>
#include <cstring>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

TrackFrame::Image allocate(AVPixelFormat format, int width, int height) {
    AVFrame* frame = av_frame_alloc();
    if (!frame) {
        return nullptr;
    }
    frame->format = format;
    frame->width = width;
    frame->height = height;
    frame->color_range = AVCOL_RANGE_MPEG;
    frame->colorspace = AVCOL_SPC_BT709;
    // Zero lets FFmpeg choose the alignment, so `linesize` may exceed the width.
    if (av_frame_get_buffer(frame, 0) < 0) {
        av_frame_free(&frame);
        return nullptr;
    }
    return TrackFrame::adopt(frame);
}

// Goes row by row because the two strides may differ; only `rowBytes` are copied, never the
// padding.
void copyPlane(std::uint8_t* to, int toStride, const std::uint8_t* from, int fromStride,
               int rowBytes, int rows) {
    for (int row = 0; row < rows; ++row) {
        std::memcpy(to + static_cast<std::ptrdiff_t>(row) * toStride,
                    from + static_cast<std::ptrdiff_t>(row) * fromStride, rowBytes);
    }
}

// Scales between two frames' formats with swscale; false when it cannot.
bool convert(const std::uint8_t* const source[], const int sourceStride[], AVPixelFormat from,
             QSize fromSize, std::uint8_t* const target[], const int targetStride[],
             AVPixelFormat to, QSize toSize) {
    SwsContext* context =
        sws_getContext(fromSize.width(), fromSize.height(), from, toSize.width(), toSize.height(),
                       to, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!context) {
        return false;
    }
    sws_scale(context, source, sourceStride, 0, fromSize.height(), target, targetStride);
    sws_freeContext(context);
    return true;
}

} // namespace

namespace CameraImage {

TrackFrame::Image fromVideoFrame(const QVideoFrame& video) {
    // Mapping needs a non-const object, so it is done on a second handle to the frame.
    QVideoFrame mapped = video;
    const auto format = mapped.pixelFormat();
    const bool nv12 = format == QVideoFrameFormat::Format_NV12;
    const bool planar = format == QVideoFrameFormat::Format_YUV420P;
    if (!nv12 && !planar) {
        return fromImage(mapped.toImage());
    }
    // Clears the lowest bit, so 1281 becomes 1280: each chroma sample covers two by two pixels.
    const int width = mapped.width() & ~1;
    const int height = mapped.height() & ~1;
    if (width < 2 || height < 2 || !mapped.map(QVideoFrame::ReadOnly)) {
        return nullptr;
    }
    TrackFrame::Image image = allocate(nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P, width, height);
    if (image) {
        // The frame was just allocated and nobody else holds it yet, so writing through the const
        // handle disturbs no reader.
        auto* frame = const_cast<AVFrame*>(image.get());
        copyPlane(frame->data[0], frame->linesize[0], mapped.bits(0), mapped.bytesPerLine(0), width,
                  height);
        // NV12 interleaves U and V, so a chroma row is as many bytes as a luma row: 1280 x 720 has
        // 360 rows of 1280 bytes. The planar layout has two planes with 360 rows of 640 bytes
        // instead.
        if (nv12) {
            copyPlane(frame->data[1], frame->linesize[1], mapped.bits(1), mapped.bytesPerLine(1),
                      width, height / 2);
        } else {
            for (int plane = 1; plane < 3; ++plane) {
                copyPlane(frame->data[plane], frame->linesize[plane], mapped.bits(plane),
                          mapped.bytesPerLine(plane), width / 2, height / 2);
            }
        }
    }
    // Also reached when the allocation failed, so each successful map is undone.
    mapped.unmap();
    return image;
}

TrackFrame::Image fromImage(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGBX8888);
    // A null image has size 0 x 0 and leaves at the check below.
    const QSize size(rgb.width() & ~1, rgb.height() & ~1);
    if (size.width() < 2 || size.height() < 2) {
        return nullptr;
    }
    TrackFrame::Image frame = allocate(AV_PIX_FMT_NV12, size.width(), size.height());
    if (!frame) {
        return nullptr;
    }
    auto* target = const_cast<AVFrame*>(frame.get());
    const std::uint8_t* source[] = {rgb.constBits()};
    const int stride[] = {static_cast<int>(rgb.bytesPerLine())};
    // Both sizes are equal, so this changes only the pixel format; the odd edge is cropped, not
    // squeezed in.
    if (!convert(source, stride, AV_PIX_FMT_RGB0, size, target->data, target->linesize,
                 AV_PIX_FMT_NV12, size)) {
        return nullptr;
    }
    return frame;
}

QImage toImage(const AVFrame& frame, QSize size) {
    QImage image(size, QImage::Format_RGBX8888);
    // An empty `size` ends here, before swscale sees it.
    if (image.isNull()) {
        return {};
    }
    std::uint8_t* target[] = {image.bits()};
    const int stride[] = {static_cast<int>(image.bytesPerLine())};
    if (!convert(frame.data, frame.linesize, static_cast<AVPixelFormat>(frame.format),
                 {frame.width, frame.height}, target, stride, AV_PIX_FMT_RGB0, size)) {
        return {};
    }
    return image;
}

} // namespace CameraImage
