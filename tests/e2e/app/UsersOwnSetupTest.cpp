// The built app against the built simulator on set-ups of the user's own: a scrcpy server file of
// another release, and a screen scaled to twice its pixels.
#include "support/SimulatorProcess.h"
#include "support/VistrelProcess.h"
#include "support/XWindows.h"

#include <QDir>
#include <QRect>
#include <csignal>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The simulator and the app paired with it, the way ./run starts them.
class UsersOwnSetupTest : public testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            GTEST_SKIP() << "needs an X display for OpenGL (./test starts Xvfb)";
        }
    }

    void TearDown() override {
        if (app && app->running()) {
            EXPECT_TRUE(app->quit(SIGTERM));
        }
        app.reset();
        simulator.reset();
    }

    void launch(const QStringList& simulatorArguments, const QString& scaleFactor) {
        // A folder of each launch's own, so that nothing of an earlier one is read.
        const QString scratch =
            TestSupport::scratchFolder() + QStringLiteral("/%1").arg(++launches);
        QDir().mkpath(scratch);
        simulator = std::make_unique<SimulatorProcess>();
        ASSERT_TRUE(simulator->start(scratch + QStringLiteral("/sim"), simulatorArguments));
        app = std::make_unique<VistrelProcess>(scratch);
        app->pairWith(simulator->pairingImage());
        app->environment.insert(QStringLiteral("QT_SCALE_FACTOR"), scaleFactor);
        ASSERT_TRUE(app->start());
    }

    bool logShows(const QString& line) { return app->previewShows({line}, 40s); }

    // The frame of the visible top-level window whose title begins with one of `titles`, in
    // pixels of the X screen.
    static std::optional<QRect> window(const QStringList& titles) {
        const auto found = XWindows::titled(titles);
        return found ? std::optional(XWindows::geometry(found->id)) : std::nullopt;
    }

    std::unique_ptr<SimulatorProcess> simulator;
    std::unique_ptr<VistrelProcess> app;
    int launches = 0;
};

} // namespace

// A user's own server file of 4.1 refuses the app's version once and streams when started with
// its own; one of 1.25 knows too few of the app's options, and the app says which server it needs.
TEST_F(UsersOwnSetupTest, AServerOfAnotherReleaseIsStartedWithItsVersionOrNamesTheOneNeeded) {
    struct Case {
        QString version;
        QStringList lines;
    };
    const Case cases[] = {
        {QStringLiteral("4.1"),
         {QStringLiteral(" screen server_retry version=4.1"), QStringLiteral(" first_frame ")}},
        {QStringLiteral("1.25"),
         {QStringLiteral(" screen server_retry version=1.25"),
          QStringLiteral(
              " failure scrcpy-server 1.25 不支持选项 scid，请使用 scrcpy-server 5.0.1")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version.toStdString());
        TearDown();
        ASSERT_NO_FATAL_FAILURE(
            launch({QStringLiteral("--server-version"), c.version}, QStringLiteral("1")));
        for (const QString& line : c.lines) {
            EXPECT_TRUE(logShows(line)) << line.toStdString() << "\n"
                                        << app->previewLog().toStdString();
        }
        EXPECT_EQ(app->previewLog().count(QStringLiteral(" server_retry ")), 1);
    }
}

// The preview opens beside the main window, and on a screen scaled to twice its pixels (960 x 540
// points on this 1920 x 1080 display) it fits the screen instead of running off its foot.
TEST_F(UsersOwnSetupTest, ThePreviewOpensBesideTheMainWindowAndFitsTheScreen) {
    const QRect screen(0, 0, 1920, 1080);
    for (const QString& scale : {QStringLiteral("1"), QStringLiteral("2")}) {
        SCOPED_TRACE(scale.toStdString());
        TearDown();
        ASSERT_NO_FATAL_FAILURE(launch({}, scale));
        ASSERT_TRUE(logShows(QStringLiteral(" first_frame "))) << app->previewLog().toStdString();
        const QString id = XWindows::await(VistrelProcess::previewTitles(), 20s);
        ASSERT_FALSE(id.isEmpty());
        const std::optional<QRect> preview = XWindows::geometry(id);
        const std::optional<QRect> main = window({QStringLiteral("Qorvi")});
        ASSERT_TRUE(main);
        EXPECT_TRUE(screen.contains(*preview)) << preview->x() << "," << preview->y() << " "
                                               << preview->width() << "x" << preview->height();
        if (scale == QLatin1String("1")) {
            EXPECT_FALSE(preview->intersects(*main));
        }
    }
}
