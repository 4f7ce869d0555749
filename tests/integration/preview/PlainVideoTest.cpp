#include "H264Frames.h"
#include "PreviewPictures.h"
#include "compose/PreviewComposition.h"
#include "render/GLPreviewRenderer.h"
#include "render/GLPreviewView.h"
#include "render/RecipePainter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QPainter>
#include <atomic>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

using namespace PreviewPictures;
using Path = RecipePainter::Path;

namespace {

// A busy HUD-like picture: black, light-green text and frames, and some saturated colour with
// hard edges, which is where converting before or after filtering differs most.
QImage hudPicture(QSize size, int frame) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setPen(QColor(170, 255, 190));
    QFont font = painter.font();
    font.setPixelSize(std::max(12, size.height() / 30));
    painter.setFont(font);
    for (int row = 0; row < 12; ++row) {
        painter.drawText(QPoint(20 + frame * 3, 40 + row * size.height() / 13),
                         QStringLiteral("12:%1 item %2 · 眼镜 ABCDEFGH").arg(row).arg(frame));
    }
    painter.drawRect(QRect(QPoint(size.width() / 2, size.height() / 5), size / 3));
    const QColor colours[] = {Qt::red, Qt::blue, Qt::yellow, Qt::magenta};
    for (int i = 0; i < 4; ++i) {
        painter.fillRect(QRect(size.width() * (i + 1) / 6, size.height() * 3 / 4, 37, 29),
                         colours[i]);
    }
    return image;
}

// Peak signal to noise over the colour channels, and the largest difference of one channel.
struct Difference {
    double psnr = 0;
    int worst = 0;
};

Difference compare(const QImage& a, const QImage& b) {
    double squares = 0;
    Difference d;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            for (const int e : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)}) {
                squares += double(e) * e;
                d.worst = std::max(d.worst, std::abs(e));
            }
        }
    }
    const double mean = squares / (3.0 * a.width() * a.height());
    d.psnr = mean == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean);
    return d;
}

// The painter on a context of its own; pictures go into an sRGB framebuffer as the window's.
class PlainVideoTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveDisplay()) {
            GTEST_SKIP() << "GL tests need an X display (Mesa under Xvfb); run them through ./test";
        }
        surface.setFormat(GLPreviewRenderer::surfaceFormat());
        surface.create();
        context.setFormat(GLPreviewRenderer::surfaceFormat());
        ASSERT_TRUE(context.create() && context.makeCurrent(&surface));
        painter = RecipePainter::create(context);
        ASSERT_TRUE(painter) << "the layer programs do not compile";
    }
    void TearDown() override {
        if (context.isValid()) {
            context.makeCurrent(&surface);
            painter.reset();
            context.doneCurrent();
        }
    }

    // The recipe drawn with `allowed`, as the window would show it (top row first); `taken` is
    // the path the painter reports.
    QImage draw(const CompositionRecipe& recipe, Path allowed, std::optional<Path>& taken) {
        QOpenGLExtraFunctions& gl = *context.extraFunctions();
        GLuint texture = 0;
        GLuint framebuffer = 0;
        gl.glGenTextures(1, &texture);
        gl.glBindTexture(GL_TEXTURE_2D, texture);
        gl.glTexStorage2D(GL_TEXTURE_2D, 1, GL_SRGB8_ALPHA8, recipe.output.width(),
                          recipe.output.height());
        gl.glGenFramebuffers(1, &framebuffer);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        // Garbage where nothing is drawn shows up as a difference.
        gl.glClearColor(1, 0, 1, 1);
        gl.glClear(GL_COLOR_BUFFER_BIT);
        taken = painter->draw(recipe, framebuffer, allowed);
        QImage image(recipe.output, QImage::Format_RGBA8888);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
        gl.glReadPixels(0, 0, recipe.output.width(), recipe.output.height(), GL_RGBA,
                        GL_UNSIGNED_BYTE, image.bits());
        gl.glDeleteFramebuffers(1, &framebuffer);
        gl.glDeleteTextures(1, &texture);
        return std::move(image).mirrored();
    }

    // The same recipe through the programs and the plain way.
    Difference plainAgainstPrograms(const CompositionRecipe& recipe) {
        std::optional<Path> programs;
        std::optional<Path> plain;
        const QImage reference = draw(recipe, Path::programs, programs);
        const QImage fast = draw(recipe, Path::plain, plain);
        EXPECT_EQ(programs, Path::programs);
        EXPECT_EQ(plain, Path::plain);
        const Difference d = compare(reference, fast);
        return d;
    }

    QOffscreenSurface surface;
    QOpenGLContext context;
    std::unique_ptr<RecipePainter> painter;
};

// The same picture with other colour signalling: both ways read it from the frame.
// The same picture with other colour signalling (both ways read it from the frame) and, with
// `nv12`, with its chroma planes interleaved.
TrackFrame::Image signalled(const TrackFrame::Image& image, AVColorSpace space, AVColorRange range,
                            bool nv12) {
    AVFrame* copy = nullptr;
    if (nv12) {
        copy = av_frame_alloc();
        copy->format = AV_PIX_FMT_NV12;
        copy->width = image->width;
        copy->height = image->height;
        av_frame_get_buffer(copy, 0);
        for (int y = 0; y < image->height; ++y) {
            std::memcpy(copy->data[0] + std::ptrdiff_t(y) * copy->linesize[0],
                        image->data[0] + std::ptrdiff_t(y) * image->linesize[0],
                        std::size_t(image->width));
        }
        for (int y = 0; y < (image->height + 1) / 2; ++y) {
            std::uint8_t* pairs = copy->data[1] + std::ptrdiff_t(y) * copy->linesize[1];
            for (int x = 0; x < (image->width + 1) / 2; ++x) {
                pairs[2 * x] = image->data[1][std::ptrdiff_t(y) * image->linesize[1] + x];
                pairs[2 * x + 1] = image->data[2][std::ptrdiff_t(y) * image->linesize[2] + x];
            }
        }
    } else {
        copy = av_frame_clone(image.get());
    }
    copy->colorspace = space;
    copy->color_range = range;
    return TrackFrame::adopt(copy);
}

struct MatchCase {
    const char* name;
    QSize output;
    GlassesDisplayMode::Kind mode = GlassesDisplayMode::original;
    CompositionRecipe::Sampling sampling = CompositionRecipe::Sampling::linear;
    AVColorSpace space = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_MPEG;
    // The chroma interleaved, as a hardware decoder's frames come.
    bool nv12 = false;
    // Peak signal to noise, dB.
    double least = 38;
};

// A grey picture has no chroma to filter: only rounding separates the two ways (one level here),
// so a shifted, flipped or differently filtered picture shows at once. Green scaled linearly is
// left to the colour case: the plain way recolours before filtering, the programs after.
TEST_F(PlainVideoTest, GreyVideoMatchesTheProgramsWithinRounding) {
    using enum GlassesDisplayMode::Kind;
    using enum CompositionRecipe::Sampling;
    const auto frames = decodedH264Frames(480, 640, 3);
    ASSERT_FALSE(frames.empty());
    const MatchCase cases[] = {
        {"own size, bands beside", {560, 640}, original, linear},
        {"own size, green", {560, 640}, singleGreen, linear},
        {"halved", {240, 320}, original, linear},
        {"below 1.5: linear", {600, 700}, original, linear},
        {"whole 2: nearest", {960, 1280}, original, nearest},
        {"whole 2: nearest, green", {960, 1280}, singleGreen, nearest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto recipe = PreviewComposition::screen(frames.back(), c.output, c.mode, true);
        ASSERT_EQ(recipe.layers[0].sampling, c.sampling);
        EXPECT_LE(plainAgainstPrograms(recipe).worst, 2);
    }
}

// Colour edges differ where the programs filter 4:2:0 chroma and the conversion repeats it (and,
// scaled on a green display, where the programs recolour after filtering); the pictures still
// agree closely as a whole: 41 to 61 dB here. Green at its own size agrees more closely (57 to
// 61 dB), closely enough to show a BT.709 frame recoloured with BT.601's luma (48 dB).
TEST_F(PlainVideoTest, ColourVideoMatchesTheProgramsClosely) {
    using enum GlassesDisplayMode::Kind;
    using enum CompositionRecipe::Sampling;
    const auto frames =
        decodedH264Pictures({hudPicture({1280, 720}, 0), hudPicture({1280, 720}, 1)});
    ASSERT_FALSE(frames.empty());
    const MatchCase cases[] = {
        {"own size, bands above and below", {1280, 770}, original, linear},
        {.name = "own size, green", .output = {1280, 770}, .mode = singleGreen, .least = 52},
        {.name = "own size, green, BT.709",
         .output = {1280, 770},
         .mode = singleGreen,
         .space = AVCOL_SPC_BT709,
         .least = 52},
        {.name = "own size, green, BT.709, NV12",
         .output = {1280, 770},
         .mode = singleGreen,
         .space = AVCOL_SPC_BT709,
         .nv12 = true,
         .least = 52},
        {.name = "own size, green, BT.709 full range",
         .output = {1280, 770},
         .mode = singleGreen,
         .space = AVCOL_SPC_BT709,
         .range = AVCOL_RANGE_JPEG,
         .least = 52},
        {.name = "own size, BT.709 full range, NV12",
         .output = {1280, 770},
         .space = AVCOL_SPC_BT709,
         .range = AVCOL_RANGE_JPEG,
         .nv12 = true},
        {"whole 2: nearest", {2560, 1440}, original, nearest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto recipe = PreviewComposition::screen(
            signalled(frames.back(), c.space, c.range, c.nv12), c.output, c.mode, true);
        ASSERT_EQ(recipe.layers[0].sampling, c.sampling);
        EXPECT_GE(plainAgainstPrograms(recipe).psnr, c.least);
    }
}

// Shown smaller than it is, a picture is averaged down: each window pixel is the mean of the
// frame's pixels it covers, so fine detail such as thin text neither flickers nor breaks up, as it
// does when sampled bilinearly below half size (the programs' way). The reference is the picture
// drawn at its own size and scaled down smoothly.
TEST_F(PlainVideoTest, APictureShownSmallerIsAveragedDown) {
    using enum GlassesDisplayMode::Kind;
    std::optional<Path> taken;
    // One-pixel stripes at the default window's scale (0.5625): sampled, a row of the window
    // swings from black to white (14 to 241 through the programs); averaged, it stays grey.
    auto stripes = frame(AV_PIX_FMT_YUV420P, 1280, 720);
    auto* planes = const_cast<AVFrame*>(stripes.get());
    for (int y = 0; y < 720; ++y) {
        for (int x = 0; x < 1280; ++x) {
            planes->data[0][std::ptrdiff_t(y) * planes->linesize[0] + x] = x % 2 ? 235 : 16;
        }
    }
    for (int y = 0; y < 360; ++y) {
        std::memset(planes->data[1] + std::ptrdiff_t(y) * planes->linesize[1], 128, 640);
        std::memset(planes->data[2] + std::ptrdiff_t(y) * planes->linesize[2], 128, 640);
    }
    const auto striped = PreviewComposition::screen(stripes, {720, 474}, {}, true);
    const QImage shown = draw(striped, Path::plain, taken);
    ASSERT_EQ(taken, Path::plain);
    const QRect placed = striped.layers[0].placement.toRect();
    int darkest = 255;
    int lightest = 0;
    for (int x = placed.left(); x <= placed.right(); ++x) {
        const int level = qGreen(shown.pixel(x, placed.center().y()));
        darkest = std::min(darkest, level);
        lightest = std::max(lightest, level);
    }
    EXPECT_LE(lightest - darkest, 64) << darkest << " to " << lightest;

    // Against the smooth reference, grey detail agrees closely (59 dB), so a shifted or
    // misplaced picture shows; colour edges less (34 to 38 dB), where 4:2:0 chroma is averaged
    // before its conversion rather than after, but a lost matrix or range would show.
    const auto grey = decodedH264Frames(1280, 720, 3);
    const auto colour =
        decodedH264Pictures({hudPicture({1280, 720}, 0), hudPicture({1280, 720}, 1)});
    ASSERT_FALSE(grey.empty() || colour.empty());
    const struct {
        const char* name;
        TrackFrame::Image image;
        GlassesDisplayMode::Kind mode;
        double least;
    } cases[] = {
        {"grey", grey.back(), original, 50},
        {"colour", colour.back(), original, 32},
        {"colour, green", colour.back(), singleGreen, 32},
        {"colour, BT.709 full range, NV12",
         signalled(colour.back(), AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, true), original, 32},
        {"colour, green, BT.709 full range",
         signalled(colour.back(), AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, false), singleGreen, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto small = PreviewComposition::screen(c.image, {720, 474}, c.mode, true);
        const auto whole = PreviewComposition::screen(c.image, {1280, 720}, c.mode, true);
        // Placements count rows from the bottom, as GL does; the drawn image from the top.
        const QRect p = small.layers[0].placement.toRect();
        const QRect inImage(p.x(), small.output.height() - p.bottom() - 1, p.width(), p.height());
        const QImage averaged = draw(small, Path::plain, taken).copy(inImage);
        ASSERT_EQ(taken, Path::plain);
        const QImage reference =
            draw(whole, Path::plain, taken)
                .scaled(inImage.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const Difference d = compare(averaged, reference);
        EXPECT_GE(d.psnr, c.least);
    }
}

// The window takes the plain way exactly for plain video, and counts it.
TEST(PlainVideoWindowTest, OnlyPlainVideoIsDrawnThePlainWay) {
    if (!haveDisplay()) {
        GTEST_SKIP() << "GL tests need an X display (Mesa under Xvfb); run them through ./test";
    }
    GLPreviewView view(GLPreviewRenderer::surfaceFormat());
    view.resize(320, 240);
    view.create();
    auto renderer = GLPreviewRenderer::create(view);
    ASSERT_TRUE(renderer) << "no OpenGL 3.3 / ES 3.0 render context";
    view.show();
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return view.drawableAvailable() && view.drawableSize() == QSize(320, 240); }));
    std::atomic<int> finished{0};
    renderer->setFinished(
        [&](const CompositionRecipe&, GLPreviewRenderer::Outcome) { finished += 1; });

    const auto video = decodedH264Frames(64, 48, 1).back();
    const auto plain = [&](GlassesDisplayMode mode = {}) {
        return PreviewComposition::screen(video, {320, 240}, mode, true);
    };
    const auto changed = [&](const std::function<void(CompositionRecipe&)>& change) {
        CompositionRecipe recipe = plain();
        change(recipe);
        return recipe;
    };
    const struct {
        const char* name;
        CompositionRecipe recipe;
        bool plain;
    } cases[] = {
        {"video", plain(), true},
        {"video on a green display", plain(GlassesDisplayMode::singleGreen), true},
        {"a straight RGBA picture",
         PreviewComposition::screen(rgba(64, 48,
                                         [](int, int) {
                                             return std::array<std::uint8_t, 4>{9, 9, 9, 255};
                                         }),
                                    {320, 240}, {}, true),
         false},
        {"sharp scaling",
         changed([](auto& r) { r.layers[0].sampling = CompositionRecipe::Sampling::sharp; }),
         false},
        {"a quarter turn", changed([](auto& r) { r.layers[0].turn = 90; }), false},
        {"the green matrix",
         changed([](auto& r) { r.layers[0].recolour = CompositionRecipe::Recolour::greenMatrix; }),
         false},
        {"two layers", changed([](auto& r) { r.layers.push_back(r.layers[0]); }), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = renderer->snapshot().plainDrawn;
        const int done = finished;
        renderer->submit(c.recipe, QRect(0, 0, 320, 240));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return finished > done; }));
        const auto stats = renderer->snapshot();
        EXPECT_EQ(stats.plainDrawn - before, c.plain ? 1 : 0);
    }
    EXPECT_EQ(renderer->snapshot().completed, int(std::size(cases)));
}

} // namespace
