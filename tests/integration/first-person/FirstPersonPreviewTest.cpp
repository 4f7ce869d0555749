// The preview's first-person view against the simulated glasses: the camera scene behind the
// keyed HUD in the window's own pixels, and the screen view again when the glasses run hot.
#include "compose/CameraComposition.h"
#include "immersive/ImmersiveCamera.h"
#include "preview/CapturePreview.h"
#include "preview/PreviewWindow.h"
#include "scrcpy/GlassesHud.h"
#include "session/GlassesSession.h"
#include "support/SimulatedGlasses.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QScreen>
#include <QStandardPaths>
#include <QWindow>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class FirstPersonPreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            GTEST_SKIP() << "needs an X display for OpenGL (./test starts Xvfb)";
        }
        logPath = TestSupport::scratchFolder() + QStringLiteral("/preview-%1.log").arg(++runs);
        qputenv("VISTREL_PREVIEW_LOG", logPath.toUtf8());
    }

    void TearDown() override {
        qunsetenv("VISTREL_PREVIEW_LOG");
        if (session) {
            bool stopped = false;
            session->stop([&] { stopped = true; });
            EXPECT_TRUE(TestSupport::waitUntil([&] { return stopped; }, 10s));
            session.reset();
        }
        simulator.reset();
    }

    void startPreview(ScrcpyServerStandIn::Options scrcpy = {}) {
        GlassesSimulator::Options options;
        options.scrcpy = scrcpy;
        QString error;
        ASSERT_TRUE(simulator.start(options, error)) << error.toStdString();
        target = simulator.target();
        const QString folder = TestSupport::scratchFolder() + QStringLiteral("/servers");
        QDir().mkpath(folder);
        const QString server = folder + QStringLiteral("/scrcpy-server");
        for (const QString& name : {server, ImmersiveCamera::cameraServer(server)}) {
            ASSERT_TRUE(TestSupport::writeStandIn(name));
        }
        session = GlassesSession::create(
            false, [](QString) {}, false, [](bool) {}, [] {},
            [this](std::optional<QString> message) { endings.push_back(message); });
        ASSERT_TRUE(session);
        session->start(QStandardPaths::findExecutable("adb"), target, server);
        ASSERT_TRUE(waitForLog(" first_frame ")) << log().toStdString();
    }

    QString log() const {
        QFile file(logPath);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    bool waitForLog(const QString& fragment, std::chrono::milliseconds timeout = 30s) const {
        return TestSupport::waitUntil([&] { return log().contains(fragment); }, timeout);
    }

    // The window's pixels and where the picture lies in them.
    std::pair<QImage, QRect> shoot() const {
        PreviewWindow& window = session->view().window();
        QWidget* container = nullptr;
        for (QWidget* child : window.findChildren<QWidget*>()) {
            if (QLatin1String(child->metaObject()->className()) ==
                QLatin1String("QWindowContainer")) {
                container = child;
            }
        }
        if (!container) {
            return {};
        }
        const QImage shot = window.screen()->grabWindow(window.winId()).toImage();
        return {shot, QRect(container->mapTo(&window, QPoint(0, 0)), container->size())};
    }

    // The window pixel showing the HUD's (x, y), top-down fractions of its size.
    static QPoint inHud(const QRect& area, double x, double y) {
        const QRectF box = CameraComposition::hudBox(QSizeF(area.size()), QSizeF(480, 640));
        // The box is centred, so its top-down and bottom-up positions agree.
        return QPoint(int(area.x() + box.x() + x * box.width()),
                      int(area.y() + box.y() + y * box.height()));
    }

    static inline int runs = 0;
    QString logPath;
    QString target;
    SimulatedGlasses simulator;
    std::shared_ptr<GlassesSession> session;
    std::vector<std::optional<QString>> endings;
};

bool sky(QRgb p) {
    return qBlue(p) > qRed(p) + 50 && qBlue(p) > 120;
}
bool ground(QRgb p) {
    return qRed(p) > qBlue(p) + 25 && qRed(p) > 60;
}

TEST_F(FirstPersonPreviewTest, TheCameraSceneShowsBehindTheKeyedHud) {
    ASSERT_NO_FATAL_FAILURE(startPreview());
    const QSize display(480, 640);
    const QPointF item = GlassesHud::itemRect(0, display).toRectF().center();
    const double itemX = item.x() / display.width();
    const double itemY = item.y() / display.height();
    {
        const auto [shot, area] = shoot();
        ASSERT_FALSE(shot.isNull());
        EXPECT_EQ(qGreen(shot.pixel(inHud(area, 0.9, 0.3))), 0);
    }

    session->setFirstPerson(true);
    EXPECT_EQ(session->viewMode(), (PreviewViewMode{PreviewViewMode::immersive, true}));
    ASSERT_TRUE(waitForLog(" camera mount orientation=90")) << log().toStdString();
    ASSERT_TRUE(waitForLog(" 3DoF active rate_samples=")) << log().toStdString();
    ASSERT_TRUE(waitForLog(" view_mode mode=immersive starting=0")) << log().toStdString();
    EXPECT_EQ(session->viewMode(), (PreviewViewMode{PreviewViewMode::immersive, false}));
    // The window shows the camera once the renderer has drawn a first-person picture. Where the
    // HUD is black the camera shows through (the sky above the horizon); where it draws, its
    // green ink covers the camera. The scene's white ball wanders across the sky: wait for a
    // picture where it is not behind the point looked through.
    QImage shot;
    QRect area;
    QRgb through = 0;
    const auto skyShows = [&] {
        std::tie(shot, area) = shoot();
        if (shot.isNull()) {
            return false;
        }
        through = shot.pixel(inHud(area, 0.9, 0.3));
        return sky(shot.pixel(area.topLeft() + QPoint(8, 8))) && sky(through);
    };
    ASSERT_TRUE(TestSupport::waitUntil(skyShows, 20s)) << std::hex << through;
    const QPoint bottomLeft = area.bottomLeft() + QPoint(8, -8);
    EXPECT_TRUE(ground(shot.pixel(bottomLeft))) << std::hex << shot.pixel(bottomLeft);
    const QRgb ink = shot.pixel(inHud(area, itemX, itemY));
    EXPECT_GT(qGreen(ink), 200) << std::hex << ink;
    EXPECT_LT(qRed(ink), 110) << std::hex << ink;
    EXPECT_TRUE(endings.empty());

    session->setFirstPerson(false);
    EXPECT_EQ(session->viewMode(), PreviewViewMode{});
    ASSERT_TRUE(waitForLog(" view_mode mode=screen"));
}

TEST_F(FirstPersonPreviewTest, HotGlassesCloseTheCameraAndTheScreenContinues) {
    ScrcpyServerStandIn::Options scrcpy;
    scrcpy.thermalStatus = 3;
    ASSERT_NO_FATAL_FAILURE(startPreview(scrcpy));
    session->setFirstPerson(true);
    ASSERT_TRUE(waitForLog(" notice text=\"眼镜温度较高，已关闭相机\"")) << log().toStdString();
    EXPECT_EQ(session->viewMode(), PreviewViewMode{});
    // The screen keeps streaming: its frame counter moves on and nothing ended the preview.
    const auto [before, area] = shoot();
    QImage after;
    // Bindings are captured by name: clang 14 (the sanitizer builds) captures no structured
    // binding by reference.
    EXPECT_TRUE(TestSupport::waitUntil(
        [&after, this, before = before, area = area] {
            after = shoot().first;
            return after.copy(area) != before.copy(area);
        },
        20s));
    EXPECT_EQ(qGreen(after.pixel(inHud(area, 0.9, 0.3))), 0);
    EXPECT_TRUE(endings.empty());
}

} // namespace
