/*
 * Checks how the camera starts, follows the head, steps down to economy and gives up. A test calls
 * startGlasses() first, because it sets the target and server path that makeCamera() hands on; the
 * timer made there then drives tick() while waitUntil() lets events run. Results are read from
 * three sides: the notices and counters filled by the camera's callback, its log lines, and the
 * events file of the simulator. TearDown() ends the camera before the simulator it talks to.
 */
#include "immersive/ImmersiveCamera.h"

#include "platform/Uptime.h"
#include "scrcpy/HeadMotion.h"
#include "support/SimulatedGlasses.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTimer>
#include <gtest/gtest.h>

#include <iostream>
#include <numbers>

using namespace std::chrono_literals;

namespace {

// The camera against the simulated glasses behind the real adb, ticked at 60 Hz as the
// preview's frame loop does.
class ImmersiveCameraTest : public ::testing::Test {
protected:
    // A failed ASSERT in here leaves just this method, which is why the tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    void startGlasses(ScrcpyServerStandIn::Options scrcpy = {}, bool cameraServer = true) {
        GlassesSimulator::Options options;
        options.scrcpy = scrcpy;
        options.eventsLogPath =
            TestSupport::scratchFolder() + QStringLiteral("/events-%1.jsonl").arg(++glassesStarted);
        eventsPath = options.eventsLogPath;
        QString error;
        ASSERT_TRUE(simulator.start(options, error)) << error.toStdString();
        target = simulator.target();
        const QString folder = TestSupport::scratchFolder() + QStringLiteral("/servers");
        QDir().mkpath(folder);
        server = folder + QStringLiteral("/scrcpy-server");
        // Both files go first, since the folder may hold those of an earlier call: a camera server
        // left there would be found even when cameraServer is false.
        for (const QString& name : {server, ImmersiveCamera::cameraServer(server)}) {
            QFile::remove(name);
        }
        QStringList files{server};
        if (cameraServer) {
            files << ImmersiveCamera::cameraServer(server);
        }
        for (const QString& name : files) {
            ASSERT_TRUE(TestSupport::writeStandIn(name));
        }
    }

    void TearDown() override {
        if (camera) {
            bool stopped = false;
            // The end is reported through the callback, so the camera is kept until that has come
            // or ten seconds have passed.
            camera->stop([&] { stopped = true; });
            EXPECT_TRUE(TestSupport::waitUntil([&] { return stopped; }, 10s));
            camera.reset();
        }
        simulator.reset();
    }

    // The host state is read through the fixture, so a test can change `host` while the camera
    // runs. The keying answer is copied and stays fixed for this camera.
    void makeCamera(ThermalState hostState = ThermalState::nominal, bool keying = true) {
        host = hostState;
        camera = ImmersiveCamera::create(
            QStandardPaths::findExecutable("adb"), target, server, true, [this] { return host; },
            [keying] { return keying; },
            [this](std::optional<QString> text) {
                // The callback has three cases: a text is a notice, an empty text counts as the
                // first frame, and no value counts as a later change. The tests take laterChanges
                // as their sign that the stream goes on.
                if (text && !text->isEmpty()) {
                    notices << *text;
                } else if (text) {
                    ++firstFrames;
                } else {
                    ++laterChanges;
                }
            },
            [this](const QString& line) { logLines << line; });
        ticker = std::make_unique<QTimer>();
        QObject::connect(ticker.get(), &QTimer::timeout, [this] {
            // The timer outlives the camera in TearDown(), so a tick may find none.
            if (camera) {
                camera->tick(Uptime::nanoseconds(), visible);
            }
        });
        // 16 ms gives about 62 ticks a second.
        ticker->start(16);
    }

    bool logged(const QString& prefix) const {
        return std::any_of(logLines.begin(), logLines.end(),
                           [&](const QString& l) { return l.startsWith(prefix); });
    }

    // The simulator's "server_start" events of camera servers, oldest first.
    std::vector<QJsonObject> cameraStarts() const {
        std::vector<QJsonObject> starts;
        QFile file(eventsPath);
        if (!file.open(QIODevice::ReadOnly)) {
            return starts;
        }
        for (const QByteArray& line : file.readAll().split('\n')) {
            // The empty piece after the last line break parses to an empty object and is passed
            // over by the comparison below.
            const QJsonObject event = QJsonDocument::fromJson(line).object();
            if (event.value("event").toString() == "server_start" &&
                event.value("source").toString() == "camera") {
                starts.push_back(event);
            }
        }
        return starts;
    }

    // How many times the glasses answered a shell command that contains `command`.
    int shellRuns(const QString& command) const {
        const auto runs = TestSupport::eventsNamed(eventsPath, QStringLiteral("shell"));
        // Matches a part of the command, so the short mountQuery and thermalQuery find their calls
        // whatever else the line holds.
        return int(std::count_if(runs.begin(), runs.end(), [&](const QJsonObject& run) {
            return run.value("command").toString().contains(command);
        }));
    }
    static inline const QString mountQuery = QStringLiteral("media.camera");
    static inline const QString thermalQuery = QStringLiteral("dumpsys thermalservice");

    // Tells the two levels apart by frame rate: economy asks for 15, while the ordinary line in
    // ServerCommandLines::camera() asks for 24.
    static bool economyOptions(const QJsonObject& start) {
        return start.value("options").toObject().value("max_fps").toString() == "15";
    }

    SimulatedGlasses simulator;
    static inline int glassesStarted = 0; // one events file per simulator
    QString eventsPath;
    QString target;
    QString server;
    std::shared_ptr<ImmersiveCamera> camera;
    std::unique_ptr<QTimer> ticker;
    ThermalState host = ThermalState::nominal;
    bool visible = true;
    QStringList notices;
    QStringList logLines;
    int firstFrames = 0;
    int laterChanges = 0;
};

TEST_F(ImmersiveCameraTest, StreamsTheCameraWithHeadTracking) {
    ASSERT_NO_FATAL_FAILURE(startGlasses());
    makeCamera();
    camera->start();
    EXPECT_EQ(notices, QStringList{"正在启动眼镜相机…"});
    // Waits for more than ten changes besides the tracking, so that the buffer checks below look
    // at a stream that is already running.
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return camera->hasTracked() && laterChanges > 10; }, 60s))
        << logLines.join('\n').toStdString();
    EXPECT_TRUE(logLines.contains("camera mount orientation=90"));
    ASSERT_TRUE(camera->mount());
    EXPECT_EQ(camera->mount()->id, QString("0"));
    EXPECT_EQ(firstFrames, 1);
    EXPECT_TRUE(logged("3DoF active rate_samples="));
    // Logged once, although poses keep coming in after it.
    EXPECT_EQ(logLines.filter("3DoF active").size(), 1);
    EXPECT_TRUE(camera->poses().focal);
    ASSERT_TRUE(camera->latest());
    EXPECT_TRUE(camera->latest()->exposure);
    EXPECT_EQ(camera->latest()->image->width, 720); // as the sensor delivers it
    EXPECT_EQ(camera->latest()->image->height, 1280);
    EXPECT_LE(camera->buffered().size(), 4u);
    EXPECT_GE(camera->buffered().size(), 2u);

    // A second start only re-notifies.
    const int before = laterChanges;
    camera->start();
    // The first size check shows that no second notice came, the next one that the callback ran
    // within start() itself, as no events are handled in between.
    EXPECT_EQ(notices.size(), 1);
    EXPECT_GT(laterChanges, before);
    // A window for a second server start, which must not come.
    TestSupport::waitUntil([] { return false; }, 500ms);
    const auto starts = cameraStarts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_TRUE(starts[0].value("head_tracking").toBool());
    EXPECT_FALSE(economyOptions(starts[0]));
    EXPECT_EQ(starts[0].value("options").toObject().value("camera_id").toString(), "0");
}

// How far the shown view lags behind the simulated head, with and without the correction: the
// frame shows the head at its exposure; the correction turns it toward the head now. Both clocks
// are this machine's uptime, so the true head now is known.
TEST_F(ImmersiveCameraTest, HeadTrackingShrinksTheLagBehindTheHead) {
    using namespace HeadTracking;
    ASSERT_NO_FATAL_FAILURE(startGlasses());
    makeCamera();
    camera->start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return camera->hasTracked(); }, 60s));
    // The scalar moves from the front, where QQuaternion's constructor has it, to the last place
    // in this Quaternion.
    const auto toQuaternion = [](const QQuaternion& q) {
        return Quaternion{q.x(), q.y(), q.z(), q.scalar()};
    };
    // The product is the turn that leads from a to b. A quaternion and its negative mean the same
    // turn, so shortest() is applied before the angle is taken.
    const auto angleBetween = [](const Quaternion& a, const Quaternion& b) {
        return angle(shortest(multiply(inverse(a), b)));
    };
    double untracked = 0;
    double tracked = 0;
    int samples = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        // Ticks before the first frame with an exposure time add no sample.
        const auto& frame = camera->latest();
        if (!frame || !frame->exposure) {
            return;
        }
        const std::uint64_t now = Uptime::nanoseconds();
        // The simulated head takes microseconds and the uptime is in nanoseconds: 5,000,000,000 ns
        // becomes 5,000,000. The exposure is in microseconds already, while rotation() gets `now`
        // undivided.
        const Quaternion head = toQuaternion(HeadMotion::orientation(qint64(now / 1000)));
        const Quaternion shown = toQuaternion(HeadMotion::orientation(*frame->exposure));
        // Without a correction the neutral turn is used, so the sample counts as uncorrected
        // instead of being left out, which would flatter the tracked sum.
        const auto correction = rotation(*frame->exposure, camera->poses().poses, now);
        // The view after the warp: the exposed one turned back by the correction.
        const Quaternion corrected = multiply(shown, inverse(correction.value_or(neutral)));
        untracked += angleBetween(head, shown);
        tracked += angleBetween(head, corrected);
        ++samples;
    });
    // 20 ms over four seconds allows about 200 samples; the test asks for more than 50, which also
    // keeps the division below away from zero.
    sampler.start(20);
    // Four seconds: one whole sway of the simulated head.
    TestSupport::waitUntil([] { return false; }, 4s);
    sampler.stop();
    ASSERT_GT(samples, 50);
    const double degree = 180 / std::numbers::pi;
    std::cout << "head_tracking_offset_deg untracked=" << untracked / samples * degree
              << " tracked=" << tracked / samples * degree << " samples=" << samples << "\n";
    // The sums can be compared without dividing, as both have the same number of samples. The
    // correction must take away more than a fifth: with 10 degrees untracked, the tracked sum has
    // to stay below 8.
    EXPECT_LT(tracked, untracked * 0.8);
}

TEST_F(ImmersiveCameraTest, WithoutTheCameraServerTheOrdinaryOneStreamsUntracked) {
    ASSERT_NO_FATAL_FAILURE(startGlasses({}, false));
    makeCamera();
    camera->start();
    // Several changes are awaited first, so that the missing tracking is not just a matter of
    // looking too early.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return laterChanges > 5; }, 60s));
    EXPECT_FALSE(camera->hasTracked());
    EXPECT_FALSE(camera->latest()->exposure);
    // One start means that the ordinary server was chosen at once, not after a failed attempt with
    // head tracking.
    ASSERT_EQ(cameraStarts().size(), 1u);
    EXPECT_FALSE(cameraStarts()[0].value("head_tracking").toBool());
}

TEST_F(ImmersiveCameraTest, FailingHeadTrackingServerIsRetriedWithout) {
    ScrcpyServerStandIn::Options scrcpy;
    scrcpy.headTrackingFails = true;
    ASSERT_NO_FATAL_FAILURE(startGlasses(scrcpy));
    makeCamera();
    camera->start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return laterChanges > 5; }, 60s))
        << logLines.join('\n').toStdString();
    EXPECT_TRUE(logged("camera failure "));
    EXPECT_FALSE(camera->hasTracked());
    // Losing head tracking costs neither the camera nor its quality: it stays requested, does not
    // go to economy, and the user sees no further notice.
    EXPECT_TRUE(camera->isRequested());
    EXPECT_FALSE(camera->isEconomy());
    EXPECT_EQ(notices, QStringList{"正在启动眼镜相机…"});
    const auto starts = cameraStarts();
    // The order matters: the attempt with head tracking comes first, and exactly one without it
    // follows.
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_TRUE(starts[0].value("head_tracking").toBool());
    EXPECT_FALSE(starts[1].value("head_tracking").toBool());
}

TEST_F(ImmersiveCameraTest, GlassesHeatClosesTheCamera) {
    ScrcpyServerStandIn::Options scrcpy;
    // Status 3 closes the camera outright, whereas status 2 in the next test just switches it to
    // economy.
    scrcpy.thermalStatus = 3;
    ASSERT_NO_FATAL_FAILURE(startGlasses(scrcpy));
    makeCamera();
    camera->start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !camera->isRequested(); }, 60s));
    EXPECT_EQ(notices.last(), "眼镜温度较高，已关闭相机");
}

TEST_F(ImmersiveCameraTest, WarmGlassesSwitchToEconomyOnce) {
    ScrcpyServerStandIn::Options scrcpy;
    scrcpy.thermalStatus = 2;
    ASSERT_NO_FATAL_FAILURE(startGlasses(scrcpy));
    makeCamera();
    camera->start();
    // Economy may be set before the second server delivers, so a frame is awaited as well.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return camera->isEconomy() && camera->latest().has_value(); }, 60s));
    EXPECT_EQ(notices, (QStringList{"正在启动眼镜相机…", "相机正在切换节能档，眼镜画面继续播放"}));
    // The next query, 10 s later, finds the same status and changes nothing. The one after it
    // is asked only once that answer has been dealt with.
    const int frames = laterChanges;
    ASSERT_TRUE(TestSupport::waitUntil([&] { return shellRuns(thermalQuery) >= 3; }, 60s))
        << shellRuns(thermalQuery) << " thermal queries";
    EXPECT_GT(laterChanges, frames);
    EXPECT_TRUE(camera->isRequested());
    EXPECT_EQ(notices.size(), 2);
    // One ordinary start and one in economy. A third would mean that the unchanged status had set
    // off another switch.
    const auto starts = cameraStarts();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_TRUE(economyOptions(starts[1]));
}

TEST_F(ImmersiveCameraTest, LateCameraStepsDownThenGivesUp) {
    ScrcpyServerStandIn::Options scrcpy;
    // The delay applies to the economy server too, so the camera runs through both steps: first
    // down to economy, then to the end.
    scrcpy.lateCameraAfter = 1.0;
    ASSERT_NO_FATAL_FAILURE(startGlasses(scrcpy));
    makeCamera();
    camera->start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return camera->isEconomy(); }, 60s));
    // value() gives an empty string if there is no second notice, so the test fails here without
    // reading past the list.
    EXPECT_EQ(notices.value(1), "相机正在切换节能档，眼镜画面继续播放");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !camera->isRequested(); }, 60s));
    EXPECT_EQ(notices.last(), "相机画面不稳定，继续普通投屏");
    // One server for each level, with no further attempt after economy.
    EXPECT_EQ(cameraStarts().size(), 2u);
}

TEST_F(ImmersiveCameraTest, StoppedCameraEndsTheView) {
    ScrcpyServerStandIn::Options scrcpy;
    scrcpy.stopCameraAfter = 1.0;
    ASSERT_NO_FATAL_FAILURE(startGlasses(scrcpy));
    makeCamera();
    camera->start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !camera->isRequested(); }, 60s));
    // The whole list is compared, so a repeated or extra notice fails the test as well as a
    // missing one.
    EXPECT_EQ(notices, (QStringList{"正在启动眼镜相机…", "相机正在切换节能档，眼镜画面继续播放",
                                    "相机画面不稳定，继续普通投屏"}));
}

TEST_F(ImmersiveCameraTest, HiddenWindowAndDesktopHeat) {
    ASSERT_NO_FATAL_FAILURE(startGlasses());
    makeCamera(ThermalState::serious);
    camera->start();
    // Checked without waiting: the refusal comes from within start().
    EXPECT_EQ(notices, QStringList{"Mac 温度较高，继续普通投屏"});
    EXPECT_FALSE(camera->isRequested());

    host = ThermalState::fair;
    camera->start();
    // A fair host state skips the ordinary level, so the camera is in economy before any server
    // has answered.
    EXPECT_TRUE(camera->isEconomy());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return camera->latest().has_value(); }, 60s));
    // The first start in the events file is the economy one, so the refused start above has
    // launched no server.
    ASSERT_TRUE(economyOptions(cameraStarts().at(0)));

    // The running camera learns of this through the host callback, without a new call from the
    // test.
    host = ThermalState::critical;
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !camera->isRequested(); }, 10s));
    EXPECT_EQ(notices.last(), "Mac 温度较高，继续普通投屏");

    // A start while the old track is still closing is only a re-notification.
    bool closed = false;
    camera->stop([&] { closed = true; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return closed; }, 10s));
    host = ThermalState::nominal;
    camera->start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return camera->latest().has_value(); }, 60s));
    // Takes effect with the next tick, which passes the value on.
    visible = false;
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !camera->isRequested(); }, 10s));
    EXPECT_EQ(notices.last(), "预览在后台，已关闭相机");
    // The last picture is dropped with the camera, so no stale view remains.
    EXPECT_FALSE(camera->latest());
}

TEST_F(ImmersiveCameraTest, NoKeyerNoStartAndAStopDuringTheMountQueryIsHarmless) {
    ASSERT_NO_FATAL_FAILURE(startGlasses());
    makeCamera(ThermalState::nominal, false);
    camera->start();
    // Without keying the start ends in this notice, and the camera is never requested.
    EXPECT_EQ(notices, QStringList{"当前 Mac 无法启用沉浸式合成"});
    EXPECT_FALSE(camera->isRequested());

    // Replaces the refused camera and its timer. The notices of the first one stay in the list, so
    // the checks below use the log and the events instead.
    makeCamera();
    camera->start();
    bool stopped = false;
    // No events are handled between start() and this call, so the answer to the mount query cannot
    // have been taken yet.
    camera->stop([&] { stopped = true; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return stopped; }, 10s));
    // The camera asks the glasses one question at a time, in order: a start now asks for the
    // mount again behind the first question, so once its answer is in, the first one has come
    // back and been dealt with. Taken, the first answer would log a mount of its own, or spare
    // the second start its question.
    camera->start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return logged("camera mount"); }, 30s));
    // One line for two queries: the answer that belongs to the stopped start has left no trace in
    // the log.
    EXPECT_EQ(logLines.filter("camera mount").size(), 1) << logLines.join('\n').toStdString();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return shellRuns(mountQuery) == 2; }, 10s))
        << shellRuns(mountQuery) << " mount queries";
}

} // namespace
