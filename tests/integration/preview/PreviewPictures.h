#pragma once

#include "media/TrackFrame.h"

#include <QImage>
#include <array>
#include <functional>
#include <vector>

// Pictures and CPU reference formulas for the GL tests.
namespace PreviewPictures {

// An X display is needed for GL (Mesa under Xvfb); ./test provides one.
bool haveDisplay();

// A software frame of `format` with its buffers allocated.
TrackFrame::Image frame(int format, int width, int height);
// Straight-alpha RGBA; `pixel` gets (x, y) with y counted from the bottom row.
TrackFrame::Image rgba(int width, int height,
                       const std::function<std::array<std::uint8_t, 4>(int, int)>& pixel);
// A flat 4:2:0 picture, NV12 or planar, with the colour signalling given.
TrackFrame::Image flatYuv(int format, int width, int height, std::array<std::uint8_t, 3> yuv,
                          int colorspace, int range);

double toLinear(double srgb);
double toSrgb(double linear);

// Linear-light colours of a source picture, addressed from the bottom left, clamped at the edges.
class LinearPicture {
public:
    LinearPicture(int width, int height,
                  const std::function<std::array<std::uint8_t, 4>(int, int)>& pixel);
    std::array<double, 3> texel(int x, int y) const;
    // Bilinear sampling at a point in texel units (texel centres at + 0.5).
    std::array<double, 3> sample(double x, double y) const;
    int width, height;

private:
    std::vector<std::array<double, 3>> linear;
};

// The output pixel at (x, y) counted from the bottom left, as sRGB bytes.
std::array<int, 3> pixelAt(const QImage& image, int x, int y);
std::array<int, 3> encode(const std::array<double, 3>& linear);

} // namespace PreviewPictures
