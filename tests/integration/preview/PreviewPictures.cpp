/*
 * Builds small FFmpeg pictures in memory and computes on the CPU the colours a render of them
 * should give. Callers count rows from the bottom, while frames and QImage keep the top row first,
 * so writing a picture and reading a result both flip the row. The reference picture decodes its
 * pixels to linear light, filters them there, and leaves the step back to sRGB bytes to the
 * encoder.
 */
#include "PreviewPictures.h"

#include <QtGlobal>
#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace PreviewPictures {

bool haveDisplay() {
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

TrackFrame::Image frame(int format, int width, int height) {
    AVFrame* f = av_frame_alloc();
    f->format = format;
    f->width = width;
    f->height = height;
    // The buffer is sized from the format, width and height, so all three must be set before this
    // call.
    av_frame_get_buffer(f, 0);
    return TrackFrame::adopt(f);
}

TrackFrame::Image rgba(int width, int height,
                       const std::function<std::array<std::uint8_t, 4>(int, int)>& pixel) {
    auto image = frame(AV_PIX_FMT_RGBA, width, height);
    for (int row = 0; row < height; ++row) {
        // Rows are linesize apart, which can be more than 4 * width because of padding.
        std::uint8_t* line = image->data[0] + row * image->linesize[0];
        for (int x = 0; x < width; ++x) {
            // With a height of 48, memory row 0 asks for y = 47 and row 47 asks for y = 0.
            const auto p = pixel(x, height - 1 - row);
            std::copy(p.begin(), p.end(), line + 4 * x);
        }
    }
    return image;
}

TrackFrame::Image flatYuv(int format, int width, int height, std::array<std::uint8_t, 3> yuv,
                          int colorspace, int range) {
    auto image = frame(format, width, height);
    auto* f = const_cast<AVFrame*>(image.get());
    f->colorspace = static_cast<AVColorSpace>(colorspace);
    f->color_range = static_cast<AVColorRange>(range);
    for (int row = 0; row < height; ++row) {
        std::fill_n(f->data[0] + row * f->linesize[0], width, yuv[0]);
    }
    // Chroma has half the size, rounded up: a 5-wide picture has 3 samples in a chroma row.
    for (int row = 0; row < (height + 1) / 2; ++row) {
        const int cw = (width + 1) / 2;
        if (format == AV_PIX_FMT_NV12) {
            std::uint8_t* line = f->data[1] + row * f->linesize[1];
            for (int x = 0; x < cw; ++x) {
                line[2 * x] = yuv[1];
                line[2 * x + 1] = yuv[2];
            }
        } else {
            std::fill_n(f->data[1] + row * f->linesize[1], cw, yuv[1]);
            std::fill_n(f->data[2] + row * f->linesize[2], cw, yuv[2]);
        }
    }
    return image;
}

double toLinear(double c) {
    // The two branches meet where those of toSrgb do: 0.04045 / 12.92 is about 0.0031308.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double toSrgb(double l) {
    return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
}

LinearPicture::LinearPicture(int width, int height,
                             const std::function<std::array<std::uint8_t, 4>(int, int)>& pixel)
    : width(width), height(height), linear(std::size_t(width) * height) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto p = pixel(x, y);
            for (int i = 0; i < 3; ++i) {
                // Alpha is applied after decoding, so a stored colour is the light the pixel adds
                // over black: white at alpha 128 is stored as 0.502 linear.
                linear[y * width + x][i] = toLinear(p[i] / 255.0) * (p[3] / 255.0);
            }
        }
    }
}

std::array<double, 3> LinearPicture::texel(int x, int y) const {
    return linear[std::clamp(y, 0, height - 1) * width + std::clamp(x, 0, width - 1)];
}

std::array<double, 3> LinearPicture::sample(double x, double y) const {
    // Moves texel centres onto whole numbers: x = 3.5 gives texel 3 alone, x = 4.0 an even mix of
    // 3 and 4.
    const double u = x - 0.5;
    const double v = y - 0.5;
    const int x0 = static_cast<int>(std::floor(u));
    const int y0 = static_cast<int>(std::floor(v));
    const double fx = u - x0;
    const double fy = v - y0;
    std::array<double, 3> out{};
    for (int i = 0; i < 3; ++i) {
        out[i] = (texel(x0, y0)[i] * (1 - fx) + texel(x0 + 1, y0)[i] * fx) * (1 - fy) +
                 (texel(x0, y0 + 1)[i] * (1 - fx) + texel(x0 + 1, y0 + 1)[i] * fx) * fy;
    }
    return out;
}

std::array<int, 3> pixelAt(const QImage& image, int x, int y) {
    const QRgb p = image.pixel(x, image.height() - 1 - y);
    return {qRed(p), qGreen(p), qBlue(p)};
}

std::array<int, 3> encode(const std::array<double, 3>& linear) {
    std::array<int, 3> out{};
    for (int i = 0; i < 3; ++i) {
        out[i] = static_cast<int>(std::lround(255 * toSrgb(std::clamp(linear[i], 0.0, 1.0))));
    }
    return out;
}

} // namespace PreviewPictures
