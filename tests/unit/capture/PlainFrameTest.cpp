// Which recorded pictures are the decoded frame itself, taken without a render.
#include "capture/PlainFrame.h"
#include "compose/CameraComposition.h"
#include "compose/PreviewComposition.h"

#include <gtest/gtest.h>

namespace {

// Only the format, size and matrix are set; no pixel buffers are allocated, so these frames serve
// for decisions about a recipe and not for rendering. The raw frame is handed to adopt and not
// freed here.
TrackFrame::Image frame(AVPixelFormat format, QSize size, AVColorSpace colorspace) {
    AVFrame* f = av_frame_alloc();
    f->format = format;
    f->width = size.width();
    f->height = size.height();
    f->colorspace = colorspace;
    return TrackFrame::adopt(f);
}

} // namespace

TEST(PlainFrameTest, OnlyTheScreenViewsOwnPictureOnTheChromaGridIsAPlainFrame) {
    // This frame names no matrix, yet the cases below accept it for SMPTE170M. The BT709 frame is
    // accepted for its own matrix only.
    const auto hud = frame(AV_PIX_FMT_NV12, {480, 640}, AVCOL_SPC_UNSPECIFIED);
    const auto hd = frame(AV_PIX_FMT_YUV420P, {1280, 720}, AVCOL_SPC_BT709);
    const auto rgba = frame(AV_PIX_FMT_RGBA, {480, 640}, AVCOL_SPC_UNSPECIFIED);
    const auto screen = [](const TrackFrame::Image& image, QSize output,
                           GlassesDisplayMode mode = {}, bool window = false) {
        return PreviewComposition::screen(image, output, mode, window);
    };
    CompositionRecipe::Layer camera;
    camera.image = hd;
    const CompositionRecipe firstPerson =
        CameraComposition::firstPerson(hud, camera, {972, 1080}, GlassesDisplayMode());
    // Both this recipe and the warped one start from the case that is plain at its own size, so
    // the turn or the warp alone is what rules them out.
    CompositionRecipe turned = screen(hud, {480, 640});
    turned.layers[0].turn = 90;
    CompositionRecipe warped = screen(hud, {480, 640});
    warped.layers[0].warp = std::array<double, 9>{1, 0, 2, 0, 1, 0, 0, 0, 1};

    struct Case {
        const char* name;
        CompositionRecipe recipe;
        AVColorSpace matrix;
        // Where the decoded frame lies in the output, or nullopt when the picture has to be
        // rendered.
        std::optional<QRect> placement;
    };
    // The picture is fitted and centred. 480 x 640 in 720 x 1080 grows by 1.5 to 720 x 960,
    // leaving 60 rows above and below; 1280 x 720 in 640 x 480 shrinks to 640 x 360, again with
    // 60. In 972 x 1080 the factor is 1.6875, giving 810 x 1080 with 81 columns on each side: an
    // odd offset, which chroma shared by 2 x 2 pixels cannot follow.
    const Case cases[] = {
        {"at its own size", screen(hud, {480, 640}), AVCOL_SPC_SMPTE170M, QRect(0, 0, 480, 640)},
        {"enlarged between bands", screen(hud, {720, 1080}), AVCOL_SPC_SMPTE170M,
         QRect(0, 60, 720, 960)},
        {"shrunk between bands", screen(hd, {640, 480}), AVCOL_SPC_BT709, QRect(0, 60, 640, 360)},
        {"off the chroma grid", screen(hud, {972, 1080}), AVCOL_SPC_SMPTE170M, std::nullopt},
        {"in another matrix", screen(hd, {1280, 720}), AVCOL_SPC_SMPTE170M, std::nullopt},
        {"recoloured green", screen(hud, {480, 640}, GlassesDisplayMode::singleGreen),
         AVCOL_SPC_SMPTE170M, std::nullopt},
        {"sampled for the window", screen(hud, {960, 1280}, {}, true), AVCOL_SPC_SMPTE170M,
         std::nullopt},
        {"turned", turned, AVCOL_SPC_SMPTE170M, std::nullopt},
        {"warped", warped, AVCOL_SPC_SMPTE170M, std::nullopt},
        {"RGBA", screen(rgba, {480, 640}), AVCOL_SPC_SMPTE170M, std::nullopt},
        {"first person", firstPerson, AVCOL_SPC_SMPTE170M, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto plain = PlainFrame::of(c.recipe, c.matrix);
        // Asserted before either optional is read, as the checks below dereference both.
        ASSERT_EQ(plain.has_value(), c.placement.has_value()) << c.name;
        if (plain) {
            EXPECT_EQ(plain->placement, *c.placement) << c.name;
            EXPECT_EQ(plain->image, c.recipe.layers[0].image) << c.name;
        }
    }
}
