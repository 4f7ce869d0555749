// The preview's third-person view with a real portrait through the camera seam: the notices
// while it opens and while the wearer is away, the camera picture with the keyed HUD beside the
// face, and the ways it closes; and the real machine, which has no camera.
#include "PreviewPictures.h"
#include "camera/CameraImage.h"
#include "compose/PreviewComposition.h"
#include "media/FrameSink.h"
#include "platform/Uptime.h"
#include "preview/CapturePreview.h"
#include "preview/PreviewWindow.h"
#include "render/GLPreviewRenderer.h"
#include "services/ProjectionLanguage.h"
#include "session/CameraViews.h"
#include "session/GlassesSession.h"
#include "support/CameraFeed.h"
#include "support/Photos.h"
#include "support/TestSupport.h"
#include "thirdperson/FaceDetector.h"

#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using ViewMode = PreviewViewMode;

namespace {

// The glasses' HUD: light on black, 480 x 640.
TrackFrame::Image hudFrame() {
    QImage hud(480, 640, QImage::Format_RGB32);
    hud.fill(Qt::black);
    QPainter(&hud).fillRect(QRect(40, 200, 400, 80), Qt::white);
    return CameraImage::fromImage(hud);
}

class ThirdPersonPreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PreviewPictures::haveDisplay()) {
            GTEST_SKIP() << "GL tests need an X display (Mesa under Xvfb); run them through ./test";
        }
        const QString server = TestSupport::scratchFolder() + QStringLiteral("/scrcpy-server");
        ASSERT_TRUE(TestSupport::writeStandIn(server));
        session = GlassesSession::create(
            false, [](QString) {}, false, [](bool) {}, [] {}, [](std::optional<QString>) {});
        ASSERT_TRUE(session) << "no OpenGL 3.3 / ES 3.0 render context";
        // A debug-bridge target nobody answers: the glasses' frames come from the test.
        session->start(QStandardPaths::findExecutable(QStringLiteral("adb")),
                       QStringLiteral("127.0.0.1:") +
                           QString::number(TestSupport::freeLoopbackPort()),
                       server);
        hud = TrackFrame{hudFrame(), 1, Uptime::nanoseconds(), {}};
        session->frames().push(hud);
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] { return session->view().renderer().snapshot().completed > 0; }));
    }
    void TearDown() override {
        if (session) {
            bool stopped = false;
            session->stop([&] { stopped = true; });
            EXPECT_TRUE(TestSupport::waitUntil([&] { return stopped; }, 15s));
        }
    }

    QString notice() const {
        for (auto* label : session->view().window().findChildren<QLabel*>()) {
            if (label->objectName() == QStringLiteral("previewNotice")) {
                return label->text();
            }
        }
        return {};
    }
    // Lets the camera deliver `picture` while waiting for `done`.
    bool feedUntil(const TrackFrame::Image& picture, const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = 10s) {
        feed.play(picture);
        return TestSupport::waitUntil(done, timeout);
    }
    CompositionRecipe picture() const {
        return session->cameras().composite(hud, QRect(0, 0, 1000, 800), true);
    }

    std::shared_ptr<GlassesSession> session;
    TrackFrame hud;
    CameraFeed feed;
};

} // namespace

TEST_F(ThirdPersonPreviewTest, TheHudFloatsBesideTheWearersFaceAndHidesWhileTheyAreAway) {
    session->cameras().desktopCamera = feed.factory();
    session->setThirdPerson(true);
    EXPECT_EQ(session->viewMode(), (ViewMode{ViewMode::thirdPerson, true}));
    EXPECT_EQ(notice(), localized(QStringLiteral("正在打开电脑摄像头…")));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return feed.started(); }));

    // Nobody there yet: after 0.75 s the notice asks for the wearer.
    QImage room = Photos::frame({}, {});
    const TrackFrame::Image nobody = CameraImage::fromImage(room);
    ASSERT_TRUE(feedUntil(
        nobody, [&] { return notice() == localized(QStringLiteral("请让佩戴者面向摄像头")); }));
    EXPECT_EQ(session->viewMode(), (ViewMode{ViewMode::thirdPerson, false}));
    // The camera picture alone, filling the output; no HUD while no face is shown.
    CompositionRecipe recipe = picture();
    ASSERT_EQ(recipe.layers.size(), 1u);
    const QRectF cameraRect = PreviewComposition::imageRect({1280, 720}, {0, 0, 1000, 800}, true);
    EXPECT_EQ(recipe.layers[0].placement, cameraRect);

    // The wearer sits down: the notice clears and the keyed HUD goes where the face is.
    const TrackFrame::Image wearer =
        CameraImage::fromImage(Photos::frame(Photos::load("astronaut.png"), {400, 100}));
    ASSERT_TRUE(feedUntil(wearer, [&] { return notice().isEmpty(); }));
    ASSERT_TRUE(feedUntil(wearer, [&] {
        const auto layers = picture().layers;
        return layers.size() == 2 && layers[1].key && layers[1].key->opacity == 1.0;
    }));
    recipe = picture();
    EXPECT_EQ(recipe.layers[0].image, wearer);
    EXPECT_EQ(recipe.layers[1].image, hud.image);
    FaceDetector detector;
    const auto faces = detector.detect(*wearer);
    ASSERT_EQ(faces.size(), 1u);
    const ThirdPersonCamera::Scene expected{wearer, 0, faces[0], 1.0};
    const auto overlay = expected.overlay({480, 640}, cameraRect, {0, 0, 1000, 800});
    ASSERT_TRUE(overlay);
    EXPECT_NEAR(recipe.layers[1].placement.x(), overlay->x(), 0.5);
    EXPECT_NEAR(recipe.layers[1].placement.y(), overlay->y(), 0.5);
    EXPECT_NEAR(recipe.layers[1].placement.width(), overlay->width(), 0.5);
    // Drawn by the renderer: the HUD's light where its strokes are, the camera around it.
    const QImage drawn = session->view().renderer().render(recipe);
    ASSERT_FALSE(drawn.isNull());
    const QRectF& placed = recipe.layers[1].placement;
    const QPointF stroke(placed.x() + placed.width() / 2, placed.y() + placed.height() * 400 / 640);
    EXPECT_GT(qGray(drawn.pixel(int(stroke.x()), 799 - int(stroke.y()))), 230);
    // Keyed black lets the camera through: inside the HUD box, away from the stroke, the
    // picture is the camera's alone.
    CompositionRecipe cameraOnly = recipe;
    cameraOnly.layers.pop_back();
    const QImage behind = session->view().renderer().render(cameraOnly);
    for (const double row : {100.0, 560.0}) {
        const QPoint keyed(int(placed.x() + placed.width() / 2),
                           799 - int(placed.y() + placed.height() * row / 640));
        const QRgb seen = drawn.pixel(keyed);
        const QRgb camera = behind.pixel(keyed);
        EXPECT_NEAR(qRed(seen), qRed(camera), 2) << row;
        EXPECT_NEAR(qGreen(seen), qGreen(camera), 2) << row;
        EXPECT_NEAR(qBlue(seen), qBlue(camera), 2) << row;
    }
    // Screenshots keep the window's aspect inside the camera picture.
    EXPECT_EQ(session->cameras().exportSize(hud),
              session->cameras().croppedExportSize({1280, 720}));

    // The wearer leaves: the HUD fades out and the notice asks again.
    ASSERT_TRUE(feedUntil(nobody,
                          [&] {
                              return notice() ==
                                         localized(QStringLiteral("请让佩戴者面向摄像头")) &&
                                     picture().layers.size() == 1;
                          }))
        << notice().toStdString() << " " << picture().layers.size();

    // The window goes to the dock: the camera closes and the screen view is back.
    feed.play(wearer);
    session->view().window().showMinimized();
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return notice() == localized(QStringLiteral("已关闭电脑摄像头")); }));
    EXPECT_EQ(session->viewMode(), ViewMode{});
    EXPECT_TRUE(TestSupport::waitUntil([&] { return feed.stopped(); }));
    feed.pause();
    EXPECT_FALSE(feed.push(wearer));
}

TEST_F(ThirdPersonPreviewTest, ACameraThatNeverDeliversClosesAfterTwelveSeconds) {
    session->cameras().desktopCamera = feed.factory();
    const double opened = Uptime::seconds();
    session->setThirdPerson(true);
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return notice() == localized(QStringLiteral("已关闭电脑摄像头")); }, 30s));
    EXPECT_GT(Uptime::seconds() - opened, 12.0);
    EXPECT_EQ(session->viewMode(), ViewMode{});
    EXPECT_EQ(picture().layers.size(), 1u);
    EXPECT_EQ(picture().layers[0].image, hud.image);
}

TEST_F(ThirdPersonPreviewTest, WithoutACameraOnTheMachineTheScreenViewStays) {
    session->setThirdPerson(true);
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return notice() == localized(QStringLiteral("电脑摄像头不可用")); }));
    EXPECT_EQ(session->viewMode(), ViewMode{});
    const CompositionRecipe recipe = picture();
    ASSERT_EQ(recipe.layers.size(), 1u);
    EXPECT_EQ(recipe.layers[0].image, hud.image);
    // It can be asked again, with the same answer.
    session->setThirdPerson(true);
    EXPECT_EQ(session->viewMode(), (ViewMode{ViewMode::thirdPerson, true}));
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return notice() == localized(QStringLiteral("电脑摄像头不可用")); }));
    EXPECT_EQ(session->viewMode(), ViewMode{});
}
