#include "preview/CapturePreview.h"
#include "H264Frames.h"
#include "PreviewPictures.h"
#include "media/FrameSink.h"
#include "platform/Uptime.h"
#include "preview/PreviewWindow.h"
#include "render/GLPreviewRenderer.h"
#include "session/GlassesSession.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <thread>

using Outcome = GLPreviewRenderer::Outcome;

namespace {

const QString timeoutMessage = QStringLiteral("等待画面超时。请确认眼镜已亮屏，数据线已接好。");

// A preview as the app runs it, against a debug-bridge target nobody answers, so the frames
// come only from the test. Records what it tells its owner and what it writes to its log.
class CapturePreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PreviewPictures::haveDisplay()) {
            GTEST_SKIP() << "GL tests need an X display (Mesa under Xvfb); run them through ./test";
        }
        logPath = TestSupport::scratchFolder() + QStringLiteral("/preview.log");
        qputenv("VISTREL_PREVIEW_LOG", logPath.toUtf8());
        server = TestSupport::scratchFolder() + QStringLiteral("/scrcpy-server");
        ASSERT_TRUE(TestSupport::writeStandIn(server));
        created = Uptime::nanoseconds();
        session = GlassesSession::create(
            false, [this](QString text) { statuses.push_back(text); }, false, [](bool) {}, [] {},
            [this](std::optional<QString> message) {
                endings.push_back(message);
                endedAt = Uptime::nanoseconds();
                if (message == timeoutMessage) {
                    stopPreview();
                }
            });
        ASSERT_TRUE(session) << "no OpenGL 3.3 / ES 3.0 render context";
        target = QStringLiteral("127.0.0.1:") + QString::number(TestSupport::freeLoopbackPort());
    }
    void TearDown() override {
        qunsetenv("VISTREL_PREVIEW_LOG");
        if (session) {
            // Every completion must have run before the fixture goes away.
            const int before = stops;
            stopPreview();
            EXPECT_TRUE(TestSupport::waitUntil([&] { return stops > before; }));
        }
    }

    void start() {
        session->start(QStandardPaths::findExecutable(QStringLiteral("adb")), target, server);
    }
    void stopPreview() {
        session->stop([this] { stops += 1; });
    }
    QStringList logLines() const {
        QFile file(logPath);
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    // The message part of the first line that starts with `prefix` after its time stamp.
    QString logged(const QString& prefix) const {
        for (const QString& line : logLines()) {
            const QString message = line.section(' ', 1);
            if (message.startsWith(prefix)) {
                return message;
            }
        }
        return {};
    }

    QString logPath;
    QString server;
    QString target;
    std::uint64_t created = 0;
    std::uint64_t endedAt = 0;
    std::shared_ptr<GlassesSession> session;
    std::vector<QString> statuses;
    std::vector<std::optional<QString>> endings;
    int stops = 0;
};

TEST_F(CapturePreviewTest, DecodedFramesReachTheWindowAndTheLog) {
    const auto images = decodedH264Frames(480, 640, 20);
    ASSERT_EQ(images.size(), 20u);
    start();
    const std::uint64_t beforeFrames = Uptime::nanoseconds();
    // Reported from a thread of its own, at 30 frames a second, like the decoder does.
    std::thread decoder([&] {
        for (std::size_t i = 0; i < images.size(); ++i) {
            session->frames().push(
                {images[i], std::int64_t(i) * 33'333, Uptime::nanoseconds(), {}});
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
    });
    const bool drawn =
        TestSupport::waitUntil([&] { return session->view().renderer().snapshot().completed > 0; });
    decoder.join();
    ASSERT_TRUE(drawn);
    const std::uint64_t afterFrames = Uptime::nanoseconds();
    EXPECT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), QStringLiteral("投屏中"));

    // Closing the window asks the owner to end the preview and leaves the window open.
    session->view().window().close();
    ASSERT_FALSE(endings.empty());
    EXPECT_EQ(endings.back(), std::nullopt);
    EXPECT_TRUE(session->view().window().isVisible());

    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return session->view().renderer().snapshot().completed > 1; }));
    const int rendered = session->view().renderer().snapshot().completed;
    stopPreview();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return stops == 1; }, std::chrono::seconds(15)));
    EXPECT_FALSE(session->view().window().isVisible());

    EXPECT_EQ(logged("start"), QStringLiteral("start target=") + target + " mode=Screen");
    EXPECT_EQ(logged("sample"), QStringLiteral("sample input_frames=0 rendered=0 "
                                               "compose_age_ms=-1 input_max_gap_ms=0 "
                                               "compose_max_gap_ms=0 tick_max_gap_ms=0 "
                                               "drawable_max_wait_ms=0 render_replaced=0 "
                                               "drawable_unavailable=0 plain_drawn=0"));
    const QString firstFrame = logged("first_frame");
    const auto uptime = QRegularExpression("^first_frame uptime_ms=(\\d+)$").match(firstFrame);
    ASSERT_TRUE(uptime.hasMatch()) << firstFrame.toStdString();
    EXPECT_GE(uptime.captured(1).toULongLong(), beforeFrames / 1'000'000);
    EXPECT_LE(uptime.captured(1).toULongLong(), afterFrames / 1'000'000);

    const auto stop = QRegularExpression("^stop input_frames=(\\d+) rendered=(\\d+)$")
                          .match(logLines().last().section(' ', 1));
    ASSERT_TRUE(stop.hasMatch()) << logLines().last().toStdString();
    // Frames that arrive while the main thread is busy collapse into the newest.
    EXPECT_GE(stop.captured(1).toInt(), 1);
    EXPECT_LE(stop.captured(1).toInt(), 20);
    EXPECT_GE(stop.captured(2).toInt(), rendered);
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d{3} start ").match(logLines().first()).hasMatch());
}

TEST_F(CapturePreviewTest, OnlyNewerFramesOrARestartedStreamAreShown) {
    auto images = decodedH264Frames(64, 48, 1);
    ASSERT_EQ(images.size(), 1u);
    start();
    std::mutex lock;
    // The drawn pictures themselves, kept alive: a freed picture's address may come back as
    // the next copy's and pass for it.
    std::vector<TrackFrame::Image> completed;
    session->view().renderer().setFinished([&](const CompositionRecipe& recipe, Outcome outcome) {
        const std::lock_guard guard(lock);
        if (outcome == Outcome::completed) {
            completed.push_back(recipe.layers[0].image);
        }
    });
    const auto wasDrawn = [&](const TrackFrame::Image& image) {
        const std::lock_guard guard(lock);
        return std::find(completed.begin(), completed.end(), image) != completed.end();
    };
    // A copy of the decoded picture with an identity of its own.
    const auto fresh = [&] { return TrackFrame::adopt(av_frame_clone(images[0].get())); };
    std::uint64_t received = 1'000;
    const auto report = [&](const TrackFrame::Image& image, std::int64_t pts) {
        session->frames().push({image, pts, received += 1'000, {}});
    };

    const struct {
        const char* name;
        std::int64_t distance; // shown pts minus the candidate's
        bool shown;
    } cases[] = {
        {"same time stamp", 0, false},
        {"slightly older", 1, false},
        {"older but not a restart", 499'999, false},
        {"so much older the stream restarted", 500'000, true},
        {"newer", -1, true},
    };
    std::int64_t base = 10'000'000;
    int reported = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        base += 10'000'000;
        const auto shown = fresh();
        report(shown, base);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return wasDrawn(shown); }));
        const int replacedBefore = session->view().renderer().snapshot().replaced;
        const auto candidate = fresh();
        report(candidate, base - c.distance);
        QCoreApplication::processEvents();
        // A probe that is certainly shown: the candidate was submitted exactly when it was
        // drawn first or the probe replaced it.
        const auto probe = fresh();
        report(probe, base + 5'000'000);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return wasDrawn(probe); }));
        const bool submitted =
            wasDrawn(candidate) || session->view().renderer().snapshot().replaced > replacedBefore;
        EXPECT_EQ(submitted, c.shown);
        reported += 3;
        base += 5'000'000;
    }

    // Two reports before the main thread runs: the later arrival wins, then the greater pts.
    const struct {
        const char* name;
        std::uint64_t firstReceived, secondReceived;
        std::int64_t firstPts, secondPts;
        bool secondWins;
    } bursts[] = {
        {"later arrival", 10, 20, 2, 1, true},
        {"earlier arrival", 20, 10, 1, 2, false},
        {"same arrival, greater pts", 10, 10, 1, 2, true},
        {"same arrival, smaller pts", 10, 10, 2, 1, false},
    };
    for (const auto& b : bursts) {
        SCOPED_TRACE(b.name);
        base += 10'000'000;
        received += 1'000;
        const auto first = fresh();
        const auto second = fresh();
        session->frames().push({first, base + b.firstPts, received + b.firstReceived, {}});
        session->frames().push({second, base + b.secondPts, received + b.secondReceived, {}});
        const auto& winner = b.secondWins ? second : first;
        ASSERT_TRUE(TestSupport::waitUntil([&] { return wasDrawn(winner); }));
        EXPECT_FALSE(wasDrawn(b.secondWins ? first : second));
        reported += 1;
        received += 1'000;
    }

    stopPreview();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return stops == 1; }, std::chrono::seconds(15)));
    const QString stop = logLines().last().section(' ', 1);
    EXPECT_TRUE(
        stop.startsWith(QStringLiteral("stop input_frames=") + QString::number(reported) + " "))
        << stop.toStdString();
}

// A still glasses screen sends one frame: it must reach the window even though the picture area
// only appears with it.
TEST_F(CapturePreviewTest, ASingleFrameIsDrawn) {
    const auto images = decodedH264Frames(480, 640, 1);
    ASSERT_EQ(images.size(), 1u);
    start();
    session->frames().push({images[0], 0, Uptime::nanoseconds(), {}});
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return session->view().renderer().snapshot().completed == 1; }));
}

TEST_F(CapturePreviewTest, NoFrameWithinTwelveSecondsEndsThePreview) {
    start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return stops == 1; }, std::chrono::seconds(20)))
        << logLines().join('\n').toStdString();
    EXPECT_EQ(std::count(endings.begin(), endings.end(), timeoutMessage), 1);
    EXPECT_GE(endedAt - created, 12'000'000'000u);
    EXPECT_TRUE(logLines().contains(QRegularExpression("^\\d+\\.\\d{3} failure startup_timeout$")));
    EXPECT_TRUE(statuses.empty());
    EXPECT_TRUE(QRegularExpression("^stop input_frames=0 rendered=0$")
                    .match(logLines().last().section(' ', 1))
                    .hasMatch());
    // A second stop only waits for the first to have finished.
    stopPreview();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return stops == 2; }));
}

} // namespace
