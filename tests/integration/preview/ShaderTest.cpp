/*
 * Renders small pictures offscreen and compares the pixels with the same result worked out on the
 * CPU, which pins down scaling, green recolouring and video colour conversion. Most recipes come
 * from the preview's composition code, so its choice of placement and sampling is checked before
 * the pixels are; the recolouring test builds its recipes by hand. Expected colours of RGBA
 * pictures are worked out in linear light and encoded at the end, while video colours are computed
 * directly as encoded values. A tolerance of two or three code values leaves room for rounding on
 * the GPU.
 */
#include "PreviewPictures.h"
#include "compose/PreviewComposition.h"
#include "render/GLPreviewRenderer.h"
#include "render/GLPreviewView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/pixfmt.h>
}

using namespace PreviewPictures;
using Sampling = CompositionRecipe::Sampling;
using Recolour = CompositionRecipe::Recolour;

namespace {

// The view is created but not shown: it is there for the renderer to be made from, and the tests
// read only offscreen images.
class ShaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveDisplay()) {
            GTEST_SKIP() << "GL tests need an X display (Mesa under Xvfb); run them through ./test";
        }
        view = std::make_unique<GLPreviewView>(GLPreviewRenderer::surfaceFormat());
        view->create();
        renderer = GLPreviewRenderer::create(*view);
        ASSERT_TRUE(renderer) << "no OpenGL 3.3 / ES 3.0 render context";
    }
    void TearDown() override { renderer.reset(); }

    std::unique_ptr<GLPreviewView> view;
    std::unique_ptr<GLPreviewRenderer> renderer;
};

// Gives neighbouring texels unlike values, so a shifted or flipped picture shows up. Channels stay
// within 60 to 255, so the picture cannot be mistaken for the black bands. For (1, 0) red is 60 +
// 37 = 97 and green 60 + (48 ^ 11) = 119.
std::array<std::uint8_t, 4> pattern(int x, int y) {
    const auto value = [&](int salt) {
        return static_cast<std::uint8_t>(60 + ((x * 37 + y * 91 + salt) ^ (x * y + salt)) % 196);
    };
    return {value(0), value(11), value(23), 255};
}

// What each sampling makes of the output pixel (x, y), in linear light.
std::array<double, 3> reference(const LinearPicture& source, const QRectF& placement,
                                Sampling sampling, int x, int y) {
    const double sx = placement.width() / source.width;
    const double sy = placement.height() / source.height;
    // Takes the centre of the output pixel back to texel units. At scale 2.5 with the picture
    // starting at x = 120, pixel 120 gives u = 0.5 / 2.5 = 0.2, and pixel 119 gives -0.2, which is
    // in the band.
    const double u = (x + 0.5 - placement.x()) / sx;
    const double v = (y + 0.5 - placement.y()) / sy;
    if (u < 0 || v < 0 || u >= source.width || v >= source.height) {
        return {0, 0, 0};
    }
    switch (sampling) {
    case Sampling::nearest:
        // The cast rounds down here, as u and v were found not to be negative above.
        return source.texel(static_cast<int>(u), static_cast<int>(v));
    case Sampling::sharp: {
        // Keeps each texel flat and blends only within one output pixel around a texel's border.
        // At scale 2.5 the first three pixels have sites 0.2, 0.6 and 1.0. The first two give 0.5,
        // the centre of texel 0, and the third gives 1.0, an even mix of texels 0 and 1.
        const auto flat = [](double site, double scale, double size) {
            const double pixel = site - 0.5;
            const double fraction = pixel - std::floor(pixel);
            const double blend = std::clamp((fraction - 0.5) * scale + 0.5, 0.0, 1.0);
            // The outer limits are the centres of the first and last texel, so nothing past the
            // edge is mixed in.
            return std::clamp(std::floor(pixel) + blend + 0.5, 0.5, size - 0.5);
        };
        return source.sample(flat(u, sx, source.width), flat(v, sy, source.height));
    }
    case Sampling::linear:
    case Sampling::hud:
        break;
    }
    return source.sample(u, v);
}

// The encoded colour of video levels (Y', Cb, Cr as 8-bit code values), as the stream's matrix
// and range make them.
std::array<int, 3> videoColour(double y8, double cb8, double cr8, bool bt709, bool full) {
    // These are the weights of red and blue in luma; green has the rest, so the three add up to 1.
    const double kr = bt709 ? 0.2126 : 0.299;
    const double kb = bt709 ? 0.0722 : 0.114;
    // Limited range puts black at 16 and white at 235, a span of 219, and chroma spans 224 around
    // 128. Full range uses all 255 steps for both.
    const double y = full ? y8 / 255.0 : (y8 - 16) / 219.0;
    const double pb = (cb8 - 128) / (full ? 255.0 : 224.0);
    const double pr = (cr8 - 128) / (full ? 255.0 : 224.0);
    const double r = y + 2 * (1 - kr) * pr;
    const double b = y + 2 * (1 - kb) * pb;
    // Green is what remains of luma once red and blue are taken out. It needs their unclamped
    // values, as clipping them first would shift it.
    const double g = (y - kr * r - kb * b) / (1 - kr - kb);
    std::array<int, 3> out{};
    const double rgb[3] = {r, g, b};
    for (int i = 0; i < 3; ++i) {
        out[i] = static_cast<int>(std::lround(255 * std::clamp(rgb[i], 0.0, 1.0)));
    }
    return out;
}

// The sampling and placement are what the composition is expected to choose for the given output
// size.
struct ScaleCase {
    const char* name;
    QSize output;
    Sampling sampling;
    QRectF placement;
};

// Every third row of the output against the reference, bands included.
TEST_F(ShaderTest, GlassesScreenScalesIntoTheWindowOverBlack) {
    const int w = 480;
    const int h = 640;
    const auto image = rgba(w, h, pattern);
    const LinearPicture source(w, h, pattern);
    // The smaller of the two ratios sets the scale. For 1440 x 1600 they are 3 and 2.5, so the
    // picture is 1200 wide with bands of 120. For 600 x 700 they are 1.25 and 1.09, so it is 525
    // wide, and the odd 75 left over puts it at 37.
    const ScaleCase cases[] = {
        {"fractional 2.5: sharp kernel", {1440, 1600}, Sampling::sharp, {120, 0, 1200, 1600}},
        {"whole 2: nearest", {960, 1280}, Sampling::nearest, {0, 0, 960, 1280}},
        {"below 1.5: linear", {600, 700}, Sampling::linear, {37, 0, 525, 700}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto recipe = PreviewComposition::screen(image, c.output, {}, true);
        // Checked first, because the reference below uses the expected sampling and placement; a
        // different choice would otherwise show only as wrong pixels.
        ASSERT_EQ(recipe.layers[0].sampling, c.sampling);
        ASSERT_EQ(recipe.layers[0].placement, c.placement);
        const QImage out = renderer->render(recipe);
        ASSERT_EQ(out.size(), c.output);

        int worst = 0;
        QPoint worstAt;
        for (int y = 0; y < c.output.height(); y += 3) {
            for (int x = 0; x < c.output.width(); ++x) {
                const auto want = encode(reference(source, c.placement, c.sampling, x, y));
                const auto got = pixelAt(out, x, y);
                for (int i = 0; i < 3; ++i) {
                    // Keeps the largest error and its place, so a failure gives one message and
                    // not one for each pixel.
                    if (std::abs(want[i] - got[i]) > worst) {
                        worst = std::abs(want[i] - got[i]);
                        worstAt = {x, y};
                    }
                }
            }
        }
        EXPECT_LE(worst, 3) << "at " << worstAt.x() << "," << worstAt.y();
        // In the first and third cases this corner lies in a band, which must be opaque black and
        // not transparent.
        EXPECT_EQ(qAlpha(out.pixel(0, 0)), 255);
    }
}

TEST_F(ShaderTest, GreenDisplaysShowLuminanceAsGreenLight) {
    // The factors scale the encoded value and each channel is decoded afterwards; scaling linear
    // light would give another tint.
    const auto tint = [](double green) {
        return std::array<double, 3>{toLinear(0.25 * green), toLinear(green),
                                     toLinear(0.369 * green)};
    };
    const auto kernel = [&](std::array<std::uint8_t, 4> p) {
        // This luma is taken from the encoded bytes. Mid grey gives 0.502, then (0.502 - 0.03137)
        // / 0.67245 = 0.70, so green is about 178. White would give 1.44 and is clamped to 1,
        // while grey 8 sits at the floor and gives 0.
        const double luma = (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) / 255;
        const double green = std::clamp((luma - 0.03137) / 0.67245, 0.0, 1.0);
        auto out = tint(green);
        for (auto& c : out) {
            c *= p[3] / 255.0;
        }
        return out;
    };
    const auto matrix = [](std::array<std::uint8_t, 4> p) {
        // Unlike the kernel above, this weighs channels that are already decoded, and its factors
        // apply to linear light.
        const double luma = 0.299 * toLinear(p[0] / 255.0) + 0.587 * toLinear(p[1] / 255.0) +
                            0.114 * toLinear(p[2] / 255.0);
        const double a = p[3] / 255.0;
        return std::array<double, 3>{0.051 * luma * a, luma * a, 0.112 * luma * a};
    };
    const struct {
        const char* name;
        std::array<std::uint8_t, 4> pixel;
        Recolour recolour;
        std::array<double, 3> expected;
    } cases[] = {
        {"black stays black", {0, 0, 0, 255}, Recolour::green, kernel({0, 0, 0, 255})},
        {"dark grey below the floor", {8, 8, 8, 255}, Recolour::green, {0, 0, 0}},
        {"white becomes the tint", {255, 255, 255, 255}, Recolour::green, tint(1)},
        {"mid grey", {128, 128, 128, 255}, Recolour::green, kernel({128, 128, 128, 255})},
        {"red by its luma", {255, 0, 0, 255}, Recolour::green, kernel({255, 0, 0, 255})},
        {"half-transparent white over black",
         {255, 255, 255, 128},
         Recolour::green,
         kernel({255, 255, 255, 128})},
        {"colour matrix: white",
         {255, 255, 255, 255},
         Recolour::greenMatrix,
         matrix({255, 255, 255, 255})},
        {"colour matrix: blue, half alpha",
         {40, 90, 200, 128},
         Recolour::greenMatrix,
         matrix({40, 90, 200, 128})},
        {"no recolouring",
         {40, 90, 200, 255},
         Recolour::none,
         {toLinear(40 / 255.0), toLinear(90 / 255.0), toLinear(200 / 255.0)}},
    };
    // Checks the reference itself: 0.25 * 255 rounds to 64 and 0.369 * 255 to 94.
    EXPECT_EQ(encode(tint(1)), (std::array<int, 3>{64, 255, 94}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One flat colour at its own size keeps filtering out of the result, so only the
        // recolouring is tested.
        const auto image = rgba(4, 4, [&](int, int) { return c.pixel; });
        const CompositionRecipe recipe{{4, 4},
                                       {{image, QRectF(0, 0, 4, 4), Sampling::linear, c.recolour}}};
        const QImage out = renderer->render(recipe);
        ASSERT_FALSE(out.isNull());
        const auto want = encode(c.expected);
        const auto got = pixelAt(out, 1, 2);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(got[i], want[i], 2) << "channel " << i;
        }
        // The output stays opaque even where the source pixel is half transparent, since it lies
        // over black.
        EXPECT_EQ(qAlpha(out.pixel(1, 2)), 255);
    }
}

TEST_F(ShaderTest, VideoColoursFollowTheSignalledMatrixAndRange) {
    // The same code values tell the matrices apart: limited (81, 90, 240) gives about (254, 0, 0)
    // with BT.601 and (255, 24, 0) with BT.709.
    const auto expected = [](std::array<std::uint8_t, 3> yuv, bool bt709, bool full) {
        return videoColour(yuv[0], yuv[1], yuv[2], bt709, full);
    };
    // The last two fields say how the signalling must be read. Unspecified signalling counts as
    // BT.601 limited, while the YUVJ format means full range even when the range field is
    // unspecified.
    const struct {
        const char* name;
        int format;
        int colorspace;
        int range;
        std::array<std::uint8_t, 3> yuv;
        bool bt709, full;
    } cases[] = {
        {"NV12 BT.601 limited",
         AV_PIX_FMT_NV12,
         AVCOL_SPC_SMPTE170M,
         AVCOL_RANGE_MPEG,
         {81, 90, 240},
         false,
         false},
        {"NV12 BT.709 limited",
         AV_PIX_FMT_NV12,
         AVCOL_SPC_BT709,
         AVCOL_RANGE_MPEG,
         {81, 90, 240},
         true,
         false},
        {"planar BT.709 full",
         AV_PIX_FMT_YUV420P,
         AVCOL_SPC_BT709,
         AVCOL_RANGE_JPEG,
         {120, 160, 100},
         true,
         true},
        {"planar unspecified: BT.601 limited",
         AV_PIX_FMT_YUV420P,
         AVCOL_SPC_UNSPECIFIED,
         AVCOL_RANGE_UNSPECIFIED,
         {145, 54, 34},
         false,
         false},
        {"JPEG planar is full range",
         AV_PIX_FMT_YUVJ420P,
         AVCOL_SPC_BT470BG,
         AVCOL_RANGE_UNSPECIFIED,
         {200, 100, 150},
         false,
         true},
        {"limited white clips to white",
         AV_PIX_FMT_NV12,
         AVCOL_SPC_BT709,
         AVCOL_RANGE_MPEG,
         {235, 128, 128},
         true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All samples of a plane are equal, so the result does not depend on how chroma is
        // filtered.
        const auto image = flatYuv(c.format, 16, 10, c.yuv, c.colorspace, c.range);
        const auto out = renderer->render(PreviewComposition::screen(image, {16, 10}, {}, false));
        ASSERT_FALSE(out.isNull());
        const auto want = expected(c.yuv, c.bt709, c.full);
        const auto got = pixelAt(out, 7, 4);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(got[i], want[i], 2) << "channel " << i;
        }
    }
}

// Video at its own size, every output pixel against the source: the luma of exactly its texel,
// the 4:2:0 chroma filtered between its samples, black bands where the window is wider.
TEST_F(ShaderTest, VideoAtItsOwnSizeShowsEachLumaTexelWithFilteredChroma) {
    const int w = 48;
    const int h = 32;
    // Top-down code values, different from each neighbour in every direction.
    const auto luma = [](int x, int row) { return 16 + (x * 37 + row * 91 + x * row) % 220; };
    const auto cb = [](int x, int row) { return 40 + (x * 53 + row * 29) % 180; };
    const auto cr = [](int x, int row) { return 60 + (x * 17 + row * 71) % 150; };
    // The origin is half the spare space, rounded down: 23 spare columns give 11, and 9 spare rows
    // give 4, counted from the bottom.
    const struct {
        const char* name;
        int format;
        QSize output;
        QPoint origin;
    } cases[] = {
        {"planar, filling the window", AV_PIX_FMT_YUV420P, {w, h}, {0, 0}},
        {"planar, pillarboxed", AV_PIX_FMT_YUV420P, {w + 23, h}, {11, 0}},
        {"NV12, letterboxed", AV_PIX_FMT_NV12, {w, h + 9}, {0, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No colour signalling is set on this frame, so the expected colours below use BT.601
        // limited.
        auto image = frame(c.format, w, h);
        auto* f = const_cast<AVFrame*>(image.get());
        const bool nv12 = c.format == AV_PIX_FMT_NV12;
        for (int row = 0; row < h; ++row) {
            for (int x = 0; x < w; ++x) {
                f->data[0][row * f->linesize[0] + x] = std::uint8_t(luma(x, row));
            }
        }
        for (int row = 0; row < h / 2; ++row) {
            for (int x = 0; x < w / 2; ++x) {
                // NV12 keeps Cb and Cr in turn in one plane, while the planar format has a plane
                // for each.
                if (nv12) {
                    f->data[1][row * f->linesize[1] + 2 * x] = std::uint8_t(cb(x, row));
                    f->data[1][row * f->linesize[1] + 2 * x + 1] = std::uint8_t(cr(x, row));
                } else {
                    f->data[1][row * f->linesize[1] + x] = std::uint8_t(cb(x, row));
                    f->data[2][row * f->linesize[2] + x] = std::uint8_t(cr(x, row));
                }
            }
        }
        // Bilinear between chroma samples, clamped at the edges, at a luma texel's centre.
        const auto chroma = [&](const auto& plane, int x, int row) {
            // A chroma sample's centre lies between two luma texels. Luma x = 1 gives cx = 0.25,
            // three parts of sample 0 and one of sample 1; x = 0 gives -0.25, where clamping
            // leaves sample 0 alone.
            const double cx = (x + 0.5) / 2 - 0.5;
            const double cy = (row + 0.5) / 2 - 0.5;
            const int x0 = static_cast<int>(std::floor(cx));
            const int y0 = static_cast<int>(std::floor(cy));
            const double fx = cx - x0;
            const double fy = cy - y0;
            const auto at = [&](int i, int j) {
                return double(plane(std::clamp(i, 0, w / 2 - 1), std::clamp(j, 0, h / 2 - 1)));
            };
            return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
                   fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
        };
        const auto recipe = PreviewComposition::screen(image, c.output, {}, true);
        ASSERT_EQ(recipe.layers[0].placement, QRectF(c.origin, QSizeF(w, h)));
        const QImage out = renderer->render(recipe);
        ASSERT_EQ(out.size(), c.output);
        int worst = 0;
        QPoint worstAt;
        for (int y = 0; y < c.output.height(); ++y) {
            for (int x = 0; x < c.output.width(); ++x) {
                const int sx = x - c.origin.x();
                // Turns the bottom-up output row into a top-down source row: y at the origin gives
                // row 31, the last one.
                const int row = h - 1 - (y - c.origin.y());
                const bool inside = sx >= 0 && sx < w && row >= 0 && row < h;
                // The source formulas are evaluated only inside the picture, since in the bands
                // they would get coordinates outside it.
                const auto want = inside ? videoColour(luma(sx, row), chroma(cb, sx, row),
                                                       chroma(cr, sx, row), false, false)
                                         : std::array<int, 3>{0, 0, 0};
                const auto got = pixelAt(out, x, y);
                for (int i = 0; i < 3; ++i) {
                    if (std::abs(want[i] - got[i]) > worst) {
                        worst = std::abs(want[i] - got[i]);
                        worstAt = {x, y};
                    }
                }
            }
        }
        EXPECT_LE(worst, 3) << "at " << worstAt.x() << "," << worstAt.y();
    }
}

} // namespace
