/*
 * Checks the arithmetic that places a camera or glasses image in a drawable, picks its sampling,
 * builds the screen's recipe and sizes a cropped export. The last test takes the rectangle that
 * the placement yields and maps points in it back to glasses pixels, so drawing and touch are
 * checked against the same geometry. The expected values are exact, rounding included.
 */
#include "compose/PreviewComposition.h"
#include "compose/PreviewTouchMapping.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

namespace {

using Sampling = CompositionRecipe::Sampling;

struct PlacementCase {
    const char* name;
    QSizeF size;
    QRectF rect;
    bool fill;
    QRectF expected;
};

// Fit takes the smaller of the two scales and fill the larger. The size is rounded to the nearest
// whole number and the origin then goes down: 480 x 640 in 600 x 700 scales by 1.09375 to 525 x
// 700, and the left edge of 37.5 becomes 37. In the 10 x 7 fill, -1.5 becomes -2.
TEST(PreviewComposition, ImageRectFitsOrFillsCentred) {
    const PlacementCase cases[] = {
        {"fill overhangs left and right",
         {1920, 1080},
         {0, 0, 1000, 1000},
         true,
         {-389, 0, 1778, 1000}},
        {"fit letterboxes, halves round away from zero",
         {1920, 1080},
         {0, 0, 1000, 1000},
         false,
         {0, 218, 1000, 563}},
        {"fit pillarboxes the glasses screen",
         {480, 640},
         {0, 0, 1440, 1600},
         false,
         {120, 0, 1200, 1600}},
        {"fit at an exact double", {480, 640}, {0, 0, 960, 1280}, false, {0, 0, 960, 1280}},
        {"fit below one and a half", {480, 640}, {0, 0, 600, 700}, false, {37, 0, 525, 700}},
        {"fill rounds up", {3, 3}, {0, 0, 10, 7}, true, {0, -2, 10, 10}},
        {"offset rect keeps its centre", {100, 50}, {10, 20, 100, 100}, false, {10, 45, 100, 50}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PreviewComposition::imageRect(c.size, c.rect, c.fill), c.expected) << c.name;
    }
}

// Equal whole scales from 2 up give nearest. One axis below 1.5 is enough for linear, as 1.49 x
// 3.0 shows, and the other cases are sharp. An axis that is off by 0.0015 already counts as
// unequal.
TEST(PreviewComposition, SamplingFollowsTheScale) {
    const struct {
        double sx, sy;
        Sampling expected;
    } cases[] = {
        {1.0, 1.0, Sampling::linear},   {1.49, 3.0, Sampling::linear},
        {2.0, 2.0, Sampling::nearest},  {3.0, 3.0, Sampling::nearest},
        {2.5, 2.5, Sampling::sharp},    {1.5, 1.5, Sampling::sharp},
        {2.0, 2.0015, Sampling::sharp}, {3.0, 2.0, Sampling::sharp},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PreviewComposition::sampling(c.sx, c.sy), c.expected) << c.sx << " x " << c.sy;
    }
}

TEST(PreviewComposition, ScreenRecipeUsesExactSamplingOnlyInTheWindow) {
    // The frame has a size but no pixel buffers, so the recipe has to be built from the width and
    // height alone. av_frame_free takes the address of the pointer, hence the lambda as deleter.
    std::shared_ptr<AVFrame> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    frame->width = 480;
    frame->height = 640;
    const TrackFrame::Image image = frame;

    // The fit scale is 2.5 here, min(1440/480, 1600/640), which leaves 120 pixels free on both
    // sides and calls for sharp sampling.
    const auto window =
        PreviewComposition::screen(image, {1440, 1600}, GlassesDisplayMode::singleGreen, true);
    ASSERT_EQ(window.layers.size(), 1u);
    EXPECT_EQ(window.output, QSize(1440, 1600));
    EXPECT_EQ(window.layers[0].placement, QRectF(120, 0, 1200, 1600));
    EXPECT_EQ(window.layers[0].sampling, Sampling::sharp);
    EXPECT_EQ(window.layers[0].recolour, CompositionRecipe::Recolour::green);
    EXPECT_EQ(window.layers[0].image, image);

    const auto screenshot =
        PreviewComposition::screen(image, {480, 640}, GlassesDisplayMode::fullColor, false);
    EXPECT_EQ(screenshot.layers[0].placement, QRectF(0, 0, 480, 640));
    EXPECT_EQ(screenshot.layers[0].sampling, Sampling::linear);
    EXPECT_EQ(screenshot.layers[0].recolour, CompositionRecipe::Recolour::none);

    // The scale is exactly 2, which would be nearest in the window; the last argument being false
    // makes it linear.
    const auto exported =
        PreviewComposition::screen(image, {960, 1280}, GlassesDisplayMode::original, false);
    EXPECT_EQ(exported.layers[0].sampling, Sampling::linear);
}

// The largest part of the camera image with the drawable's shape: 1440 x 1600 is 0.9 wide per unit
// of height, so 1080 rows give 972 columns. A drawable with a zero side leaves the camera size as
// it is. Odd sides go down to even ones, and a side does not fall below 2: 1920 / 3000 would be
// 0.64.
TEST(PreviewComposition, CroppedExportSizeKeepsTheWindowShape) {
    const struct {
        QSizeF camera, drawable, expected;
    } cases[] = {
        {{1920, 1080}, {1440, 1600}, {972, 1080}}, {{1920, 1080}, {0, 0}, {1920, 1080}},
        {{1920, 1080}, {800, 0}, {1920, 1080}},    {{1280, 720}, {1280, 720}, {1280, 720}},
        {{1281, 721}, {1281, 721}, {1280, 720}},   {{1920, 1080}, {3000, 1}, {1920, 2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PreviewComposition::croppedExportSize(c.camera, c.drawable), c.expected)
            << c.camera.width() << "x" << c.camera.height() << " in " << c.drawable.width() << "x"
            << c.drawable.height();
    }
}

} // namespace

TEST(PreviewTouchMappingTest, CornersAndOutsidePointsClampToTheScreen) {
    // A 480 x 640 screen fitted into 1000 x 500 drawable pixels: 375 x 500 at x 312.5.
    const QRectF hud =
        PreviewComposition::imageRect(QSizeF(480, 640), QRectF(0, 0, 1000, 500), false);
    const QSize screen(480, 640);
    struct Case {
        QPointF point;
        TouchPosition expected;
    };
    // Points are taken from the rectangle itself, so they hold however its origin was rounded. The
    // bottom right corner would map to 480, 640, one past the last pixel, and is held at 479, 639.
    // A quarter across and three quarters down give 120 and 480.
    const Case cases[] = {
        {hud.topLeft(), {0, 0, 480, 640}},
        {hud.bottomRight(), {479, 639, 480, 640}},
        {hud.center(), {240, 320, 480, 640}},
        {hud.topLeft() - QPointF(5, 5), {0, 0, 480, 640}},
        {QPointF(hud.left() + hud.width() / 4, hud.top() + hud.height() * 3 / 4),
         {120, 480, 480, 640}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::pair(c.point.x(), c.point.y())));
        EXPECT_EQ(PreviewTouchMapping::glassesPosition(c.point, hud, screen), c.expected);
    }
}
