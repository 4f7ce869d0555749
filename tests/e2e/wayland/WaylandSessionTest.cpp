// The built app on a Wayland display and nothing else: a headless Weston of the test's own, no
// X display in the app's environment. Paired with the built simulator, its preview draws the
// glasses' pictures through GL on a Wayland surface, and its dock answers through the
// accessibility tree as it does on X.
#include "services/ProjectionLanguage.h"
#include "support/SimulatorProcess.h"
#include "support/VistrelProcess.h"
#include "support/WaylandCompositor.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The most pictures any sample line of the preview log says were drawn into the window.
int mostRendered(const QString& log) {
    static const QRegularExpression sample(
        QStringLiteral(" sample input_frames=\\d+ rendered=(\\d+)"));
    int most = 0;
    for (auto match = sample.globalMatch(log); match.hasNext();) {
        most = std::max(most, match.next().captured(1).toInt());
    }
    return most;
}

QString describe(const std::vector<TestSupport::ChildProcess>& children) {
    QString text;
    for (const TestSupport::ChildProcess& child : children) {
        text +=
            QString::number(child.pid) + QLatin1Char(' ') + child.commandLine + QLatin1Char('\n');
    }
    return text;
}

// The parts in the order they go: the app before the simulator, the compositor last.
class WaylandSessionTest : public testing::Test {
protected:
    void TearDown() override {
        // A test that stopped early still lets the driver end the app and its private bus,
        // which would otherwise hold the test's output open.
        if (app.running()) {
            EXPECT_TRUE(app.release()) << app.said().toStdString();
        }
    }

    WaylandCompositor compositor;
    SimulatorProcess simulator;
    VistrelProcess app;
};

} // namespace

TEST_F(WaylandSessionTest, ThePreviewDrawsOnWaylandAndItsScreenshotButtonSavesThePicture) {
    ASSERT_TRUE(compositor.start()) << compositor.log().toStdString();

    // A picture size of its own, so the screenshot's size can only come from the glasses.
    const QSize picture(600, 800);
    ASSERT_TRUE(simulator.start(TestSupport::scratchFolder() + QStringLiteral("/sim"),
                                {QStringLiteral("--screen"), QStringLiteral("600x800")}));

    app.environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    app.environment.insert(QStringLiteral("WAYLAND_DISPLAY"), compositor.socketName);
    app.environment.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
    // With an X display to fall back on, a failing Wayland plugin would go unnoticed.
    app.unset << QStringLiteral("DISPLAY");
    app.pairWith(simulator.pairingImage());
    ASSERT_TRUE(app.startDriven());

    ASSERT_TRUE(
        app.previewShows({QStringLiteral(" first_frame "), QStringLiteral(" control_ready")}, 60s))
        << app.previewLog().toStdString() << app.said().toStdString();
    // Pictures reach the window, not only the decoder.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return mostRendered(app.previewLog()) > 0; }, 30s))
        << app.previewLog().toStdString();

    const QString screenshot = localized(QStringLiteral("截图"));
    ASSERT_EQ(app.ask(QStringLiteral("press"), screenshot), QStringLiteral("pressed ") + screenshot)
        << app.said().toStdString();
    const QDir folder(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) +
                      QStringLiteral("/Qorvi眼镜"));
    QString saved;
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            // The notice comes once the file is written whole.
            const QStringList files = folder.entryList({QStringLiteral("*.png")}, QDir::Files);
            if (files.isEmpty() ||
                !app.previewLog().contains(QStringLiteral("notice text=\"截图已保存 · ") +
                                           files.first() + QLatin1Char('"'))) {
                return false;
            }
            saved = folder.filePath(files.first());
            return true;
        },
        30s))
        << app.previewLog().toStdString();
    QImageReader reader(saved);
    EXPECT_EQ(reader.format(), QByteArray("png"));
    const QImage image = reader.read();
    EXPECT_EQ(image.size(), picture) << reader.errorString().toStdString();

    ASSERT_TRUE(app.release()) << "exit status " << app.process.exitStatus() << " code "
                               << app.process.exitCode() << "\n"
                               << app.said().toStdString();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return app.leftBehind().empty(); }, 10s))
        << describe(app.leftBehind()).toStdString();
    ASSERT_TRUE(simulator.stop());

    // The compositor ends cleanly and takes its own clients (shell, keyboard) with it.
    EXPECT_TRUE(compositor.stop()) << compositor.log().toStdString();
    EXPECT_FALSE(QFile::exists(compositor.socketPath()));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return app.leftBehind().empty(); }, 10s))
        << describe(app.leftBehind()).toStdString();
}
