/*
 * Drives the GL renderer through a real window and checks what becomes of each submitted picture:
 * drawn, replaced by a later one, or dropped. The test thread submits recipes, and a callback on
 * the render thread records each image with its outcome under a mutex. That callback can also
 * block on a pair of semaphores, so a test can submit or resize while a picture is in flight and
 * then let it go on. The outcome list and the renderer's counters are compared afterwards, and the
 * last test compares the window's pixels with an offscreen render.
 */
#include "PreviewPictures.h"
#include "compose/PreviewComposition.h"
#include "platform/Uptime.h"
#include "render/GLPreviewRenderer.h"
#include "render/GLPreviewView.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QScreen>
#include <algorithm>
#include <semaphore>

using namespace PreviewPictures;
using Outcome = GLPreviewRenderer::Outcome;

namespace {

// The image is compared by address only, so tests keep the pictures they expect in local variables
// until the comparison is done.
struct Finished {
    const AVFrame* image;
    Outcome outcome;
    bool operator==(const Finished&) const = default;
};

// A shown surface and its renderer; every finished picture is recorded, and the first completed
// one can be held on the render thread to keep it in flight.
class RendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveDisplay()) {
            GTEST_SKIP() << "GL tests need an X display (Mesa under Xvfb); run them through ./test";
        }
        view = std::make_unique<GLPreviewView>(GLPreviewRenderer::surfaceFormat());
        view->resize(320, 240);
        view->create();
        renderer = GLPreviewRenderer::create(*view);
        ASSERT_TRUE(renderer) << "no OpenGL 3.3 / ES 3.0 render context";
        view->show();
        // Recipes are composed for the drawable's size, so no test may start before the window is
        // exposed at 320 x 240.
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] { return view->drawableAvailable() && view->drawableSize() == QSize(320, 240); }));
        renderer->setFinished([this](const CompositionRecipe& recipe, Outcome outcome) {
            bool hold = false;
            {
                // The lock ends before the wait below. If it were kept, outcomes() would block the
                // test thread, which is the one that has to release the held picture.
                const std::lock_guard guard(lock);
                finished.push_back({recipe.layers[0].image.get(), outcome});
                hold = holdFirst && outcome == Outcome::completed;
                // The request is used up by the first completed picture, so later ones pass; a
                // dropped picture leaves it set.
                holdFirst = holdFirst && !hold;
            }
            if (hold) {
                entered.release();
                proceed.acquire();
            }
        });
    }
    void TearDown() override {
        // A test that failed early may have left the render thread waiting, so it is let go before
        // the renderer is destroyed. The renderer goes here and not with the fixture, because the
        // mutex, list and semaphores its callback uses are declared after it and would be
        // destroyed first.
        proceed.release();
        renderer.reset();
    }

    TrackFrame::Image picture() {
        // Red encodes the column and green the row, so a pixel tells which texel it came from. The
        // largest values, 63 * 4 = 252 and 47 * 5 = 235, still fit a byte.
        return rgba(64, 48, [](int x, int y) {
            return std::array<std::uint8_t, 4>{std::uint8_t(x * 4), std::uint8_t(y * 5), 90, 255};
        });
    }
    // `arrival`: when the glasses' frame of the picture came, 0 for none.
    void submit(const TrackFrame::Image& image, std::uint64_t arrival = 0) {
        // The recipe keeps the size the drawable has now; a resize before it is drawn makes it
        // stale.
        const QSize size = view->drawableSize();
        CompositionRecipe recipe = PreviewComposition::screen(image, size, {}, true);
        recipe.arrival = arrival;
        renderer->submit(std::move(recipe), QRect({0, 0}, size));
    }
    std::vector<Finished> outcomes() {
        // Gives a copy, so callers can compare it while the render thread goes on recording.
        const std::lock_guard guard(lock);
        return finished;
    }
    bool waitForOutcomes(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return TestSupport::waitUntil([&] { return outcomes().size() >= count; }, timeout);
    }
    // Submits `image` and returns once it is drawing and held on the render thread.
    void holdInFlight(const TrackFrame::Image& image, std::uint64_t arrival = 0) {
        {
            // Set before submitting, or the picture could finish before the callback knows to hold
            // it.
            const std::lock_guard guard(lock);
            holdFirst = true;
        }
        submit(image, arrival);
        ASSERT_TRUE(entered.try_acquire_for(std::chrono::seconds(10)));
    }

    std::unique_ptr<GLPreviewView> view;
    std::unique_ptr<GLPreviewRenderer> renderer;
    std::mutex lock;
    std::vector<Finished> finished;
    bool holdFirst = false;
    // The render thread releases entered once it holds a picture, then waits for the test to
    // release proceed.
    std::binary_semaphore entered{0};
    std::binary_semaphore proceed{0};
};

TEST_F(RendererTest, SubmissionsDuringARenderCollapseIntoTheLast) {
    const auto first = picture();
    const std::uint64_t firstArrival = Uptime::nanoseconds();
    holdInFlight(first, firstArrival);
    const auto before = renderer->snapshot();
    // Eight new frames, then two pictures of one more frame (a view composed again): the eight
    // are lost frames, the next to last picture is not.
    std::vector<TrackFrame::Image> burst;
    for (int i = 0; i < 10; ++i) {
        burst.push_back(picture());
        // The arrivals are first + 1 to first + 9 for i = 0 to 8, and first + 9 again for i = 9,
        // so the last two pictures share one frame.
        submit(burst.back(), firstArrival + std::uint64_t(std::min(i, 8)) + 1);
    }
    proceed.release();
    ASSERT_TRUE(waitForOutcomes(2));
    // The checks below read the counters as well as the recorded outcomes, so both are waited for.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return renderer->snapshot().completed == 2; }));

    EXPECT_EQ(outcomes(), (std::vector<Finished>{{first.get(), Outcome::completed},
                                                 {burst.back().get(), Outcome::completed}}));
    const auto after = renderer->snapshot();
    // Ten pictures came while the first was held and only the last was drawn, so nine were
    // replaced. The ninth shows the same frame as the tenth, which leaves eight frames lost.
    EXPECT_EQ(after.replaced - before.replaced, 9);
    EXPECT_EQ(after.framesLost, 8);
    EXPECT_EQ(after.framesDrawn, 2);
    // The bounds fit a sum over the two drawn frames. The second frame's share is the whole span
    // less 9 ns, which the first frame's share more than makes up; neither share can exceed the
    // span, hence the factor 2.
    EXPECT_GE(after.arrivalToScreen, after.lastCompleted - firstArrival);
    EXPECT_LE(after.arrivalToScreen, 2 * (after.lastCompleted - firstArrival));
    EXPECT_EQ(after.unavailable, 0);
    EXPECT_GT(after.lastCompleted, before.lastCompleted);
    // A snapshot restarts the worst values.
    const auto again = renderer->snapshot();
    EXPECT_EQ(again.worstGap, 0u);
    EXPECT_EQ(again.worstDrawableWait, 0u);
}

TEST_F(RendererTest, NothingIsDrawnAfterStop) {
    const auto drawn = picture();
    submit(drawn);
    // Waits for the first picture before stopping, so that its outcome is certain to be in the
    // list.
    ASSERT_TRUE(waitForOutcomes(1));
    renderer->stop();
    submit(picture());
    // This wait is expected to run out, so a passing test spends the whole 700 ms here.
    EXPECT_FALSE(waitForOutcomes(2, std::chrono::milliseconds(700)))
        << "a picture submitted after stop was taken";
    EXPECT_EQ(outcomes(), (std::vector<Finished>{{drawn.get(), Outcome::completed}}));
    EXPECT_EQ(renderer->snapshot().completed, 1);
    EXPECT_EQ(renderer->snapshot().replaced, 0);
}

TEST_F(RendererTest, APictureComposedBeforeAResizeIsDropped) {
    const auto first = picture();
    holdInFlight(first);
    const auto stale = picture();
    submit(stale);
    view->resize(400, 300);
    // The first picture is still held, so the stale one cannot be drawn until the drawable has its
    // new size.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return view->drawableSize() == QSize(400, 300); }));
    proceed.release();
    // The fresh picture is submitted only after the stale one was reported. Sent earlier, it could
    // replace the stale one, which would then count as replaced and not as dropped.
    ASSERT_TRUE(waitForOutcomes(2));
    const auto fresh = picture();
    submit(fresh);
    ASSERT_TRUE(waitForOutcomes(3));

    EXPECT_EQ(outcomes(), (std::vector<Finished>{{first.get(), Outcome::completed},
                                                 {stale.get(), Outcome::dropped},
                                                 {fresh.get(), Outcome::completed}}));
    EXPECT_EQ(renderer->snapshot().completed, 2);
    EXPECT_EQ(renderer->snapshot().replaced, 0);
}

// A picture for a hidden window is still reported, as dropped, and counts as unavailable, so
// whoever waits for its outcome is not left waiting.
TEST_F(RendererTest, AHiddenSurfaceHasNoDrawable) {
    view->hide();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !view->drawableAvailable(); }));
    const auto image = picture();
    submit(image);
    ASSERT_TRUE(waitForOutcomes(1));
    EXPECT_EQ(outcomes(), (std::vector<Finished>{{image.get(), Outcome::dropped}}));
    const auto stats = renderer->snapshot();
    EXPECT_EQ(stats.unavailable, 1);
    EXPECT_EQ(stats.completed, 0);
}

} // namespace

// The window encodes sRGB and is oriented the same way as the offscreen render the exports use,
// whichever of the two is drawn first: the screen shows what a screenshot saves.
TEST_F(RendererTest, TheWindowShowsWhatTheOffscreenRenderShows) {
    const auto image = picture();
    const QSize size = view->drawableSize();
    const QImage offscreen = renderer->render(PreviewComposition::screen(image, size, {}, true));
    ASSERT_EQ(offscreen.size(), size);
    submit(image);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return renderer->snapshot().completed == 1; }));
    // Reads the pixels back from the screen, so the check covers what the window really shows.
    const QImage shown = view->screen()->grabWindow(view->winId()).toImage();
    ASSERT_EQ(shown.size(), size);
    int worst = 0;
    // Steps of 7 and 5 keep the comparison short while still reaching across the whole picture.
    for (int y = 0; y < size.height(); y += 7) {
        for (int x = 0; x < size.width(); x += 5) {
            const auto a = pixelAt(offscreen, x, y);
            const auto b = pixelAt(shown, x, y);
            for (int i = 0; i < 3; ++i) {
                worst = std::max(worst, std::abs(a[i] - b[i]));
            }
        }
    }
    EXPECT_LE(worst, 1);
    // The bottom rows hold the picture's first rows (green rising upwards), in sRGB bytes.
    EXPECT_EQ(pixelAt(shown, 10, 5), (std::array<int, 3>{8, 5, 90}));
    // The 64 x 48 picture is enlarged five times: x = 10 falls in column 2, so red is 8, and y =
    // 230 in row 46, so green is 230. A flipped window would swap the greens of these two checks.
    EXPECT_EQ(pixelAt(shown, 10, 230), (std::array<int, 3>{8, 230, 90}));
}
