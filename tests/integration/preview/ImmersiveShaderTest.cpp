/*
 * Renders composition recipes through the real GL renderer and compares the pixels with the same
 * maths done on the CPU. The tests cover the HUD keyer, the sharp HUD scaler, the warp for head
 * rotation and quarter turns. The first three let CameraComposition build the recipe and work out
 * the expected colour in linear light, encoding it to sRGB bytes just before comparing, with 3
 * steps of tolerance for covered pixels. The turn test builds its recipe by hand and wants exact
 * bytes. Every test gets a view and renderer of its own from the fixture.
 */
#include "PreviewPictures.h"
#include "compose/CameraComposition.h"
#include "immersive/HeadTracking.h"
#include "render/GLPreviewRenderer.h"
#include "render/GLPreviewView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace PreviewPictures;
using Sampling = CompositionRecipe::Sampling;
using Linear = std::array<double, 3>;
using Pixel = std::array<std::uint8_t, 4>;

namespace {

class ImmersiveShaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveDisplay()) {
            GTEST_SKIP() << "GL tests need an X display (Mesa under Xvfb); run them through ./test";
        }
        view = std::make_unique<GLPreviewView>(GLPreviewRenderer::surfaceFormat());
        view->create();
        renderer = GLPreviewRenderer::create(*view);
        ASSERT_TRUE(renderer) << "no OpenGL 3.3 / ES 3.0 render context";
        ASSERT_TRUE(renderer->keyingAvailable());
    }
    // The renderer was created on the view, so it goes first. This also runs after a skipped
    // SetUp, when the pointer is still null and reset does nothing.
    void TearDown() override { renderer.reset(); }

    static CompositionRecipe::Layer cameraLayer(TrackFrame::Image image) {
        CompositionRecipe::Layer layer;
        layer.image = std::move(image);
        return layer;
    }

    // The largest difference, in sRGB bytes, between the output and `want` over the pixels
    // `include` accepts.
    static int worstDifference(const QImage& out, const std::function<Linear(int, int)>& want,
                               const std::function<bool(int, int)>& include, QPoint& where) {
        int worst = 0;
        for (int y = 0; y < out.height(); ++y) {
            for (int x = 0; x < out.width(); ++x) {
                if (!include(x, y)) {
                    continue;
                }
                const auto expected = encode(want(x, y));
                const auto got = pixelAt(out, x, y);
                for (int i = 0; i < 3; ++i) {
                    // The strict comparison keeps the first of several equally bad pixels in
                    // where; with no difference at all where stays as the caller left it.
                    if (std::abs(expected[i] - got[i]) > worst) {
                        worst = std::abs(expected[i] - got[i]);
                        where = {x, y};
                    }
                }
            }
        }
        return worst;
    }

    std::unique_ptr<GLPreviewView> view;
    std::unique_ptr<GLPreviewRenderer> renderer;
};

// Rises from 0 at edge0 to 1 at edge1 with flat ends. For edges 0.055 and 0.19, x = 25/255 gives t
// = 0.319 and a result of about 0.24.
double smoothstep(double edge0, double edge1, double x) {
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// The keyer on an opaque sRGB pixel: premultiplied linear colour and coverage.
std::pair<Linear, double> keyed(Pixel p, bool singleGreen, double opacity) {
    const Linear signal{p[0] / 255.0, p[1] / 255.0, p[2] / 255.0};
    // The thresholds below apply to the encoded sRGB values; linear light is used for the colour
    // that gets blended.
    const double peak = std::max({signal[0], signal[1], signal[2]});
    Linear colour{toLinear(signal[0]), toLinear(signal[1]), toLinear(signal[2])};
    double coverage = 0;
    if (!singleGreen) {
        // The brightest channel decides, so a saturated colour counts as much as white. A peak of
        // 14/255 = 0.0549 is just under the ramp and gives 0; 49/255 = 0.192 is just past it and
        // gives 1.
        coverage = smoothstep(0.055, 0.19, peak) * opacity;
    } else if (peak > 0.09) {
        // Here luma decides, so hues differ in strength. Pixel {23, 20, 10} passes the peak test
        // with 0.0902, but its luma of 0.0775 makes a strength of 0.069, under the 0.075 floor,
        // hence no coverage. Pure blue ends near 0.08 and pure red near 0.51.
        const double luma = 0.299 * signal[0] + 0.587 * signal[1] + 0.114 * signal[2];
        const double strength = std::clamp((luma - 0.03137) / 0.67245, 0.0, 1.0);
        coverage = std::clamp((strength - 0.075) / 0.76, 0.0, 1.0);
        // Lifts the middle and leaves both ends alone: 0 stays 0, 0.5 becomes 0.5875 and 1 stays
        // 1.
        coverage *= 1.35 - 0.35 * coverage;
        coverage *= opacity;
        // The ink replaces the pixel's own colour, so brightness survives in the coverage alone.
        // Pixels at or below the peak limit keep their colour, but zero coverage wipes it out
        // next.
        colour = {toLinear(0.25), toLinear(1.0), toLinear(0.369)};
    }
    for (double& c : colour) {
        c *= coverage;
    }
    return {colour, coverage};
}

TEST_F(ImmersiveShaderTest, KeyerMakesBlackTransparentAndKeepsLight) {
    const Pixel cameraColour{60, 120, 180, 255};
    const Linear camera{toLinear(60 / 255.0), toLinear(120 / 255.0), toLinear(180 / 255.0)};
    const struct {
        const char* name;
        Pixel hud;
        bool singleGreen;
        double opacity;
        std::optional<double> coverage; // checked against the reference when given
    } cases[] = {
        {"black is transparent", {0, 0, 0, 255}, false, 1, 0.0},
        {"below the ramp", {12, 12, 14, 255}, false, 1, 0.0},
        {"inside the ramp", {5, 25, 10, 255}, false, 1, std::nullopt},
        {"at the top of the ramp", {10, 49, 20, 255}, false, 1, 1.0},
        {"light red kept", {255, 40, 40, 255}, false, 1, 1.0},
        {"white at half opacity", {255, 255, 255, 255}, false, 0.5, 0.5},
        {"green model: black", {0, 0, 0, 255}, true, 1, 0.0},
        {"green model: at its floor", {23, 20, 10, 255}, true, 1, 0.0},
        {"green model: white is full ink", {255, 255, 255, 255}, true, 1, 1.0},
        {"green model: blue is faint ink", {0, 0, 255, 255}, true, 1, std::nullopt},
        {"green model: red is ink too", {255, 0, 0, 255}, true, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [colour, coverage] = keyed(c.hud, c.singleGreen, c.opacity);
        if (c.coverage) {
            EXPECT_NEAR(coverage, *c.coverage, 1e-9);
        } else {
            // A case without a fixed coverage must lie on the slope; at 0 or 1 it would say
            // nothing about the curve's shape.
            EXPECT_GT(coverage, 0.01);
            EXPECT_LT(coverage, 0.99);
        }
        // Both pictures are one flat colour and the overlay fills the whole 4 × 4 output, so
        // scaling cannot change a value and one pixel can stand for the rest.
        const auto recipe = CameraComposition::composite(
            rgba(4, 4, [&](int, int) { return c.hud; }),
            cameraLayer(rgba(4, 4, [&](int, int) { return cameraColour; })), QRectF(0, 0, 4, 4),
            QRectF(0, 0, 4, 4), {4, 4},
            c.singleGreen ? GlassesDisplayMode::singleGreen : GlassesDisplayMode::original,
            c.opacity);
        ASSERT_EQ(recipe.layers.size(), 2u);
        const QImage out = renderer->render(recipe);
        ASSERT_FALSE(out.isNull());
        Linear want{};
        for (int i = 0; i < 3; ++i) {
            // The colour is already multiplied by its coverage, so only the camera is weighted
            // here. White at half opacity gives 0.5 plus half the camera's light in each channel.
            want[i] = colour[i] + camera[i] * (1 - coverage);
        }
        const auto expected = encode(want);
        const auto got = pixelAt(out, 2, 1);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(got[i], expected[i], 3) << "channel " << i;
        }
    }
    // Every visible pixel of the green model is the one ink: its channels keep their ratio.
    for (const Pixel hue :
         {Pixel{255, 0, 0, 255}, Pixel{0, 0, 255, 255}, Pixel{200, 255, 90, 255}}) {
        // The hues need some coverage: without it the ratios would divide zero by zero.
        const auto [colour, coverage] = keyed(hue, true, 1);
        EXPECT_NEAR(colour[0] / colour[1], toLinear(0.25), 1e-9);
        EXPECT_NEAR(colour[2] / colour[1], toLinear(0.369), 1e-9);
    }
}

// A busy but repeatable picture with channels from 60 to 255. The lower bound matters: 60/255 =
// 0.235 lies above the keyer's ramp, so used as a HUD each pixel is fully covered and the scaler
// can be checked without the keyer's influence.
Pixel pattern(int x, int y) {
    const auto value = [&](int salt) {
        return static_cast<std::uint8_t>(60 + ((x * 37 + y * 91 + salt) ^ (x * y + salt)) % 196);
    };
    return {value(0), value(11), value(23), 255};
}

// The HUD scaler's formula on the CPU, for a fully covered HUD.
Linear scaleHud(const LinearPicture& hud, double x, double y, QPointF origin, QPointF step) {
    const auto sample = [&](double px, double py) { return hud.sample(px, py); };
    // Catmull-Rom weights for four neighbouring texels, with the two middle ones joined into one.
    // The last value is how far between those two a linear sample must lie to mix them correctly.
    // At t = 0.5 the weights are -0.0625, 1.125 and -0.0625, and the offset is 0.5. The centre
    // weight is at least 1, so the division is sound.
    const auto weights = [](double t) {
        const double u = 1 - t;
        const double before = -0.5 * t * u * u;
        const double after = -0.5 * u * t * t;
        const double center = 1 - before - after;
        const double next = t * (0.5 + t * (2 - 1.5 * t));
        return std::array<double, 4>{before, center, after, next / center};
    };
    // Taking off 0.5 makes whole numbers fall on texel centres, so floor gives the texel before
    // the point and the remainder is t.
    const double px = x * step.x() + origin.x() - 0.5;
    const double py = y * step.y() + origin.y() - 0.5;
    const double ax = std::floor(px) + 0.5;
    const double ay = std::floor(py) + 0.5;
    const auto wx = weights(px - std::floor(px));
    const auto wy = weights(py - std::floor(py));
    // Three linear samples do the work of four texels, and three such rows cover the 4 × 4
    // footprint with nine samples instead of sixteen.
    const auto row = [&](double ry) {
        Linear out{};
        const Linear l = sample(ax - 1, ry);
        const Linear m = sample(ax + wx[3], ry);
        const Linear r = sample(ax + 2, ry);
        for (int i = 0; i < 3; ++i) {
            out[i] = l[i] * wx[0] + m[i] * wx[1] + r[i] * wx[2];
        }
        return out;
    };
    const Linear top = row(ay - 1);
    const Linear middle = row(ay + wy[3]);
    const Linear bottom = row(ay + 2);
    // The negative outer weights can overshoot beside a sharp edge. Limiting the result to the
    // range of the four nearest texels removes such halos.
    const Linear a = sample(ax, ay);
    const Linear b = sample(ax + 1, ay);
    const Linear c = sample(ax, ay + 1);
    const Linear d = sample(ax + 1, ay + 1);
    Linear out{};
    for (int i = 0; i < 3; ++i) {
        const double cubic = top[i] * wy[0] + middle[i] * wy[1] + bottom[i] * wy[2];
        out[i] = std::clamp(cubic, std::min({a[i], b[i], c[i], d[i]}),
                            std::max({a[i], b[i], c[i], d[i]}));
        out[i] = std::min(out[i], 1.0);
    }
    return out;
}

TEST_F(ImmersiveShaderTest, EnlargedHudGoesThroughTheSharpScaler) {
    const int w = 12;
    const int h = 10;
    const auto hud = rgba(w, h, pattern);
    const LinearPicture source(w, h, pattern);
    // A black camera adds no light, so the output is the scaled HUD alone.
    const auto black = rgba(2, 2, [](int, int) { return Pixel{0, 0, 0, 255}; });
    // The scale and the fractional corner make the samples fall on varied positions between
    // texels: across x the remainder t runs through 0.3, 0.7, 0.1, 0.5 and 0.9.
    const QRectF overlay(3.5, 2.25, 30, 25); // 2.5 times
    const auto recipe = CameraComposition::composite(hud, cameraLayer(black), QRectF(0, 0, 40, 32),
                                                     overlay, {40, 32}, {}, 1);
    ASSERT_EQ(recipe.layers[1].sampling, Sampling::hud);
    const QImage out = renderer->render(recipe);
    ASSERT_EQ(out.size(), QSize(40, 32));

    // Source pixels per output pixel, here 0.4 each way. The origin of -1.4 in x makes the
    // overlay's left edge, 3.5, land on source position 0.
    const QPointF step(w / overlay.width(), h / overlay.height());
    const QPointF origin(-overlay.x() * step.x(), -overlay.y() * step.y());
    // Where the 4 × 4 footprint stays inside the HUD; outside the overlay only black.
    const auto inside = [&](int x, int y) {
        const double px = (x + 0.5) * step.x() + origin.x() - 0.5;
        const double py = (y + 0.5) * step.y() + origin.y() - 0.5;
        // The footprint runs from one texel before the floor to two after it. With w = 12 the
        // floor may be 1 to 9, which reads texels 0 to 11.
        return std::floor(px) >= 1 && std::floor(px) + 2 <= w - 1 && std::floor(py) >= 1 &&
               std::floor(py) + 2 <= h - 1;
    };
    QPoint where;
    const int worst = worstDifference(
        out, [&](int x, int y) { return scaleHud(source, x + 0.5, y + 0.5, origin, step); }, inside,
        where);
    EXPECT_LE(worst, 3) << "at " << where.x() << "," << where.y();
    // The box is widened by a pixel because the overlay's fractional edges cut through output
    // pixels, whose mixed values are not judged.
    const auto outsideOverlay = [&](int x, int y) {
        return !overlay.adjusted(-1, -1, 1, 1).contains(x + 0.5, y + 0.5);
    };
    EXPECT_EQ(worstDifference(
                  out, [](int, int) { return Linear{}; }, outsideOverlay, where),
              0);

    // Shrinking, or enlarging in one direction only, samples linearly.
    for (const QRectF box : {QRectF(0, 0, 6, 5), QRectF(0, 0, 24, 9)}) {
        // The first box halves the HUD; the second doubles its width but squeezes 10 rows into 9,
        // so both must avoid the sharp scaler.
        EXPECT_EQ(CameraComposition::composite(hud, cameraLayer(black), QRectF(0, 0, 40, 32), box,
                                               {40, 32}, {}, 1)
                      .layers[1]
                      .sampling,
                  Sampling::linear);
    }
    // No overlay: the camera alone.
    EXPECT_EQ(CameraComposition::composite(hud, cameraLayer(black), QRectF(0, 0, 40, 32),
                                           std::nullopt, {40, 32}, {}, 1)
                  .layers.size(),
              1u);
}

TEST_F(ImmersiveShaderTest, WarpFollowsTheRotation) {
    using namespace HeadTracking;
    const int w = 96;
    const int h = 64;
    const auto image = rgba(w, h, pattern);
    const LinearPicture source(w, h, pattern);
    // Focal lengths as fractions of the picture's width and height; multiplied out below they are
    // about 75.4 and 89.3 pixels.
    const std::pair focal{0.785, 1.396};
    const double degree = std::numbers::pi / 180;
    const struct {
        const char* name;
        Quaternion rotation;
    } cases[] = {
        {"identity: the centre enlarged", neutral},
        {"3 degrees of yaw", aboutAxis({0, 1, 0}, 3 * degree)},
        {"2 degrees of pitch", aboutAxis({1, 0, 0}, -2 * degree)},
        {"4 degrees of roll", aboutAxis({0, 0, 1}, 4 * degree)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Quad quad = reproject(w, h, c.rotation, focal);
        CompositionRecipe::Layer layer = cameraLayer(image);
        // The quad says where the source's corners land in the output. Drawing needs the opposite
        // way, from an output pixel back to the source, hence the inverse.
        layer.warp = invert(rectangleToQuad(w, h, quad));
        // The image also fills the HUD argument, but without an overlay the camera is the one
        // layer drawn.
        const auto recipe = CameraComposition::composite(image, layer, QRectF(0, 0, w, h),
                                                         std::nullopt, {w, h}, {}, 1);
        const QImage out = renderer->render(recipe);
        ASSERT_EQ(out.size(), QSize(w, h));
        // Each output pixel looks along its own ray, turned back by the rotation, into the
        // source.
        const double fx = focal.first * w;
        const double fy = focal.second * h;
        const auto want = [&](int x, int y) {
            // Builds the ray in a camera that looks along -z. Zoom lengthens the output's focal
            // length but not the source's below, which is what enlarges the centre.
            const Vector ray{(x + 0.5 - w / 2.0) / (zoom * fx), (y + 0.5 - h / 2.0) / (zoom * fy),
                             -1};
            const Vector d = rotate(inverse(c.rotation), ray);
            // Dividing by -d[2] projects the turned ray back onto the picture plane. For the
            // identity the focal length cancels out, leaving 48 + (x + 0.5 - 48) / zoom across.
            return source.sample(w / 2.0 + fx * d[0] / -d[2], h / 2.0 + fy * d[1] / -d[2]);
        };
        QPoint where;
        const int worst = worstDifference(
            out, want, [](int, int) { return true; }, where);
        EXPECT_LE(worst, 3) << "at " << where.x() << "," << where.y();
    }
}

TEST_F(ImmersiveShaderTest, QuarterTurnsMakeThePictureUpright) {
    const int w = 3;
    const int h = 2;
    // Source pixels by their column and their row from the top.
    const auto colourAt = [](int x, int top) {
        // Red tells the column (40, 100, 160) and green the row (50, 200), so each of the six
        // pixels is unique and a mirrored or wrongly turned picture cannot pass.
        return Pixel{std::uint8_t(40 + 60 * x), std::uint8_t(50 + 150 * top), 90, 255};
    };
    // The callback's y counts from the bottom, so it is flipped to get the row from the top.
    const auto image = rgba(w, h, [&](int x, int y) { return colourAt(x, h - 1 - y); });
    for (const int turn : {0, 90, 180, 270}) {
        SCOPED_TRACE(turn);
        const QSize upright = turn % 180 ? QSize(h, w) : QSize(w, h);
        CompositionRecipe::Layer layer = cameraLayer(image);
        layer.turn = turn;
        // Nearest sampling keeps neighbours from mixing, which the exact comparison below relies
        // on.
        layer.sampling = Sampling::nearest;
        // The placement has the size after the turn: 2 × 3 for 90 and 270, 3 × 2 otherwise.
        layer.placement = QRectF(QPointF(0, 0), QSizeF(upright));
        const QImage out = renderer->render({upright, {layer}});
        ASSERT_EQ(out.size(), upright);
        for (int ux = 0; ux < upright.width(); ++ux) {
            for (int uy = 0; uy < upright.height(); ++uy) { // from the top
                // Turning clockwise: the source's left column becomes the top row (90), ...
                const QPoint s = turn == 90    ? QPoint(uy, h - 1 - ux)
                                 : turn == 180 ? QPoint(w - 1 - ux, h - 1 - uy)
                                 : turn == 270 ? QPoint(w - 1 - uy, ux)
                                               : QPoint(ux, uy);
                // At 90, output (0, 0) reads source (0, 1), the bottom left pixel with red 40 and
                // green 200, and output (1, 0) reads (0, 0) above it.
                const Pixel p = colourAt(s.x(), s.y());
                // QImage::pixel counts rows from the top, as uy does, so no flip is needed.
                const QRgb got = out.pixel(ux, uy);
                EXPECT_EQ(qRed(got), p[0]) << ux << "," << uy;
                EXPECT_EQ(qGreen(got), p[1]) << ux << "," << uy;
            }
        }
    }
}

} // namespace
