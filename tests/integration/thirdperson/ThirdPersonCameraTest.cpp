#include "thirdperson/ThirdPersonCamera.h"
#include "camera/CameraImage.h"
#include "platform/Uptime.h"
#include "support/CameraFeed.h"
#include "support/Photos.h"
#include "support/TestSupport.h"
#include "thirdperson/FaceDetector.h"

#include <gtest/gtest.h>
#include <utility>

namespace {

std::vector<QRectF> facesAt(QPoint at) {
    FaceDetector detector;
    return detector.detect(
        *CameraImage::fromImage(Photos::frame(Photos::load("astronaut.png"), at)));
}

} // namespace

TEST(FaceDetector, FindsTheOneFaceOfARealPortraitWhereverItIsInTheFrame) {
    const QImage astronaut = Photos::load("astronaut.png");
    ASSERT_FALSE(astronaut.isNull()) << "python3-imageio is missing";
    const auto left = facesAt({100, 100});
    const auto right = facesAt({700, 150});
    ASSERT_EQ(left.size(), 1u);
    ASSERT_EQ(right.size(), 1u);
    // The face lies inside the pasted photo (origin at the bottom left, so y counts up).
    const QRectF photoLeft(100 / 1280.0, (720 - 100 - 512) / 720.0, 512 / 1280.0, 512 / 720.0);
    EXPECT_TRUE(photoLeft.contains(left[0])) << left[0].x() << " " << left[0].y();
    EXPECT_GT(left[0].width(), 0.045);
    // Moved 600 right and 50 down: the box moves with it.
    EXPECT_NEAR(right[0].x() - left[0].x(), 600 / 1280.0, 0.01);
    EXPECT_NEAR(right[0].y() - left[0].y(), -50 / 720.0, 0.01);
    // A picture without a face finds nothing.
    FaceDetector detector;
    EXPECT_TRUE(detector.detect(*CameraImage::fromImage(Photos::frame(QImage(), {0, 0}))).empty());
}

TEST(FaceDetector, LooksNearTheFollowedFaceFirstAndTheWholePictureWhenItIsNotThere) {
    const QImage astronaut = Photos::load("astronaut.png");
    ASSERT_FALSE(astronaut.isNull()) << "python3-imageio is missing";
    const QRectF followed = facesAt({300, 100}).at(0);
    struct Case {
        const char* name;
        QImage photo;
        QPoint at;
    };
    const Case cases[] = {
        {"a step aside", astronaut, {360, 120}},
        {"a jump across the picture", astronaut, {760, 180}},
        {"a step closer: the face 1.6 times as wide", astronaut.scaledToWidth(819), {110, -25}},
        {"nobody", QImage(), {0, 0}},
    };
    FaceDetector detector;
    for (const Case& c : cases) {
        const auto picture = CameraImage::fromImage(Photos::frame(c.photo, c.at));
        const std::vector<QRectF> whole = detector.detect(*picture);
        const std::vector<QRectF> found = detector.detect(*picture, followed);
        // Found in the same place either way.
        EXPECT_EQ(found, whole) << c.name;
        if (c.photo.isNull()) {
            EXPECT_TRUE(found.empty());
        } else {
            EXPECT_EQ(found.size(), 1u) << c.name;
        }
    }
}

class ThirdPersonTracking : public ::testing::Test {
protected:
    using Scene = ThirdPersonCamera::Scene;

    void SetUp() override {
        camera =
            ThirdPersonCamera::create([this](QString text) { failures << text; }, feed.factory());
        camera->start();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return feed.started(); }));
    }
    void TearDown() override {
        if (camera) {
            camera->stop();
            // Work still running on the camera's queues may hold it: it must end while the
            // application is there to take its queues' end.
            const std::weak_ptr<ThirdPersonCamera> ending = std::exchange(camera, nullptr);
            EXPECT_TRUE(TestSupport::waitUntil([&] { return ending.expired(); }));
        }
        EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('|')).toStdString();
    }

    static TrackFrame::Image astronautAt(QPoint at) {
        return CameraImage::fromImage(Photos::frame(Photos::load("astronaut.png"), at));
    }
    static TrackFrame::Image empty() { return CameraImage::fromImage(Photos::frame({}, {})); }

    // Delivers `picture` as a camera would, over and over, until a scene satisfies `done`.
    std::optional<Scene> feedUntil(const TrackFrame::Image& picture,
                                   const std::function<bool(const Scene&)>& done) {
        std::optional<Scene> seen;
        TestSupport::waitUntil([&] {
            feed.push(picture);
            seen = camera->scene(Uptime::seconds());
            return seen && done(*seen);
        });
        return seen && done(*seen) ? seen : std::nullopt;
    }

    CameraFeed feed;
    QStringList failures;
    std::shared_ptr<ThirdPersonCamera> camera;
};

TEST_F(ThirdPersonTracking, TheSmoothedFaceFollowsAMovingWearerWithoutOvershooting) {
    const QPoint a(100, 100);
    const QPoint b(180, 110);
    const QRectF rawA = facesAt(a).at(0);
    const QRectF rawB = facesAt(b).at(0);
    const auto shown =
        feedUntil(astronautAt(a), [](const Scene& s) { return s.face && s.opacity == 1.0; });
    ASSERT_TRUE(shown);
    // The first face is taken as found; the same picture again changes nothing, also when the
    // face is looked for around its last place.
    EXPECT_NEAR(shown->face->x(), rawA.x(), 1e-9);
    EXPECT_NEAR(shown->face->width(), rawA.width(), 1e-9);
    const auto detections = camera->counts().detections;
    const auto still = feedUntil(astronautAt(a), [&](const Scene&) {
        return camera->counts().detections >= detections + 3;
    });
    ASSERT_TRUE(still);
    EXPECT_EQ(still->face, shown->face);

    // Moved by 0.0625 of the width: each detection closes part of the gap (time constant
    // 0.049 s), never past the new place.
    std::vector<double> path;
    const TrackFrame::Image moved = astronautAt(b);
    const auto arrived = feedUntil(moved, [&](const Scene& s) {
        path.push_back(s.face->center().x());
        return std::abs(s.face->center().x() - rawB.center().x()) < 0.001;
    });
    ASSERT_TRUE(arrived) << path.back() << " " << rawB.center().x();
    for (const double x : path) {
        EXPECT_GE(x, rawA.center().x() - 1e-9);
        EXPECT_LE(x, rawB.center().x() + 1e-9);
    }
    EXPECT_NEAR(arrived->face->height(), rawB.height(), 0.002);

    // Stopped in the middle of detections: no scene, no frame taken, nothing reported.
    feed.push(moved);
    camera->stop();
    EXPECT_FALSE(camera->scene(Uptime::seconds()));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return feed.stopped(); }));
}

TEST_F(ThirdPersonTracking, TheFaceIsFoundWhereverThePictureMovesIt) {
    const QPoint start(100, 100);
    struct Case {
        const char* name;
        QPoint to;
        bool followed; // else lost for a while, then found afresh
    };
    const Case cases[] = {{"within reach", {230, 130}, true},
                          {"across the picture", {760, 200}, false}};
    const auto missed = [&] {
        const ThirdPersonCamera::Counts counts = camera->counts();
        return counts.detections - counts.found;
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(feedUntil(astronautAt(start), [](const Scene& s) {
            return s.face && s.opacity == 1.0;
        })) << c.name;
        const auto missedBefore = missed();
        const QRectF there = facesAt(c.to).at(0);
        const auto found = feedUntil(astronautAt(c.to), [&](const Scene& s) {
            return s.face && s.opacity == 1.0 &&
                   std::abs(s.face->center().x() - there.center().x()) < 0.002 &&
                   std::abs(s.face->center().y() - there.center().y()) < 0.002;
        });
        EXPECT_TRUE(found) << c.name;
        // Followed: every detection found it on the way.
        EXPECT_EQ(missed() > missedBefore, !c.followed) << c.name;
    }
}

TEST_F(ThirdPersonTracking, TheHudFadesWhenTheFaceLeavesAndReturnsWithIt) {
    const TrackFrame::Image wearer = astronautAt({300, 100});
    ASSERT_TRUE(feedUntil(wearer, [](const Scene& s) { return s.face && s.opacity == 1.0; }));

    // Nobody in front of the camera: the face ages, opaque for 0.30 s, gone at 0.56 s.
    const TrackFrame::Image nobody = empty();
    const auto fading =
        feedUntil(nobody, [](const Scene& s) { return s.opacity > 0 && s.opacity < 1; });
    ASSERT_TRUE(fading);
    const double now = Uptime::seconds();
    const auto at = [&](double t) { return camera->scene(t); };
    const auto current = at(now);
    ASSERT_TRUE(current);
    // Linear over 0.26 s: the face's last update is where the ramp started 0.30 s later.
    const double faceTime = now - 0.56 + 0.26 * current->opacity;
    ASSERT_TRUE(at(faceTime + 0.29));
    EXPECT_DOUBLE_EQ(at(faceTime + 0.29)->opacity, 1.0);
    EXPECT_NEAR(at(faceTime + 0.43)->opacity, 0.5, 1e-6);
    const auto gone = feedUntil(nobody, [](const Scene& s) { return s.opacity == 0; });
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->face) << "the last face stays, hidden";
    EXPECT_FALSE(gone->overlay({480, 640}, {0, 0, 1280, 720}, {0, 0, 1280, 720}));

    // A frame older than 0.7 s gives no scene.
    double lastReceived = 0;
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        const auto scene = at(Uptime::seconds());
        if (scene) {
            lastReceived = scene->received;
        }
        return !scene;
    }));
    EXPECT_GE(Uptime::seconds() - lastReceived, 0.7);

    // The wearer comes back: found afresh and opaque again.
    const auto back = feedUntil(wearer, [](const Scene& s) { return s.face && s.opacity == 1.0; });
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->overlay({480, 640}, {0, 0, 1280, 720}, {0, 0, 1280, 720}));
}

TEST_F(ThirdPersonTracking, AtTheFramesEdgeTheHudIsPushedBackIntoTheVisiblePicture) {
    // The wearer's face touching the right edge of the picture.
    const QRectF inPhoto = facesAt({0, 40}).at(0);
    const int x = 1280 - static_cast<int>(std::lround(inPhoto.right() * 1280));
    const auto shown =
        feedUntil(astronautAt({x, 40}), [](const Scene& s) { return s.face && s.opacity == 1.0; });
    ASSERT_TRUE(shown);
    const QRectF picture(0, 0, 1280, 720);
    const auto overlay = shown->overlay({480, 640}, picture, picture);
    ASSERT_TRUE(overlay);
    EXPECT_TRUE(picture.contains(*overlay));
    EXPECT_DOUBLE_EQ(overlay->right(), picture.right());
    // Centred on the face it would have stuck out.
    EXPECT_GT(shown->face->center().x() * 1280 + overlay->width() / 2, picture.right());
}

TEST(ThirdPersonFailures, ACameraThatCannotRunReportsItsTextOnce) {
    using Kind = DesktopCamera::Failure::Kind;
    struct Case {
        const char* name;
        std::function<void(CameraFeed&)> arrange;
        QString expected;
    };
    const Case cases[] = {
        {"input",
         [](CameraFeed& feed) {
             feed.failConfiguration({Kind::inputUnavailable, QStringLiteral("QCamera"), 1});
         },
         QStringLiteral("电脑摄像头不可用")},
        {"start",
         [](CameraFeed& feed) {
             feed.failStart({Kind::notRunning, QStringLiteral("QCamera"), 3});
         },
         QStringLiteral("电脑摄像头无法启动")},
    };
    for (const Case& c : cases) {
        CameraFeed feed;
        c.arrange(feed);
        QStringList failures;
        auto camera =
            ThirdPersonCamera::create([&](QString text) { failures << text; }, feed.factory());
        camera->start();
        EXPECT_TRUE(TestSupport::waitUntil([&] { return !failures.isEmpty(); })) << c.name;
        EXPECT_EQ(failures, QStringList{c.expected}) << c.name;
        EXPECT_FALSE(camera->scene(Uptime::seconds()));
    }
}

TEST(ThirdPersonFailures, NoCameraOnTheMachineSaysSo) {
    QStringList failures;
    auto camera = ThirdPersonCamera::create([&](QString text) { failures << text; });
    camera->start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !failures.isEmpty(); }));
    EXPECT_EQ(failures, QStringList{QStringLiteral("电脑摄像头不可用")});
    EXPECT_FALSE(camera->scene(Uptime::seconds()));
    camera->stop();
}
