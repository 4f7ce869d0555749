/*
 * Drives ScrcpyTrack through the real adb against simulated glasses and judges it from outside.
 * The evidence is what the track reports through its handlers, the simulator's event log, adb's
 * list of forwards and the server file on the simulated device. The usual path is startGlasses,
 * makeTrack, start, a polled wait for some sign of progress, then stopAndWait and a check of what
 * is left behind. startGlasses has to come before makeTrack, because it sets the target and server
 * path that makeTrack hands on. One test needs no glasses at all and looks only at how a track's
 * threads end.
 */
#include "track/ScrcpyTrack.h"
#include "common/GlassesSandbox.h"
#include "support/SimulatedGlasses.h"
#include "support/TestSupport.h"
#include "track/GlassesPoseFeed.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <mutex>

using namespace std::chrono_literals;

namespace {

// What a track reported, from whichever thread it reported on.
struct Reports {
    // Guards all the lists below: the handlers append from the track's threads while the test
    // thread polls.
    std::mutex lock;
    std::vector<TrackFrame> frames;
    QStringList failures;
    QStringList info;
    std::vector<GlassesDisplayMode> modes;
    std::vector<bool> control;
    QStringList names;

    // The lambdas are matched to the Handlers members by position, so their order here must follow
    // that struct. They capture this, so a Reports must outlive the callbacks of its track; the
    // tests declare it before the track for that reason.
    ScrcpyTrack::Handlers handlers() {
        return {[this](TrackFrame frame) {
                    const std::lock_guard guard(lock);
                    frames.push_back(std::move(frame));
                },
                [this](const QString& text) {
                    const std::lock_guard guard(lock);
                    failures << text;
                },
                [this](const QString& text) {
                    const std::lock_guard guard(lock);
                    info << text;
                },
                [this](GlassesDisplayMode mode) {
                    const std::lock_guard guard(lock);
                    modes.push_back(mode);
                },
                [this](bool ready) {
                    const std::lock_guard guard(lock);
                    control.push_back(ready);
                },
                [this](const QString& name) {
                    const std::lock_guard guard(lock);
                    names << name;
                }};
    }
    std::size_t frameCount() {
        const std::lock_guard guard(lock);
        return frames.size();
    }
    // Returns a copy, so the caller can search or join the texts after the lock is released.
    QStringList failureTexts() {
        const std::lock_guard guard(lock);
        return failures;
    }
    QStringList infoLines() {
        const std::lock_guard guard(lock);
        return info;
    }
};

// Threads of this process with the given name (a queue's thread is named after its label's tail).
int threadsNamed(const QString& name) {
    int count = 0;
    // Linux keeps one directory per live thread here, so the count covers the whole process,
    // including threads left by earlier tests.
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        // The kernel ends comm with a newline, hence the trim, and cuts names to 15 bytes, so a
        // longer name would never match. A thread that ends between the listing and the open is
        // simply not counted.
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name.toUtf8()) {
            ++count;
        }
    }
    return count;
}

// The simulated glasses behind the real adb, reached straight at the daemon's port.
class ScrcpyTrackTest : public ::testing::Test {
protected:
    // Glasses of their own for each call: earlier ones are stopped and their events forgotten.
    void startGlasses(ScrcpyServerStandIn::Options scrcpy = {}) {
        // The old simulator goes before its log is removed, because each one is given the same log
        // path. Tests that start glasses in a loop count events per round, and leftovers from the
        // round before would spoil those counts.
        simulator.reset();
        QFile::remove(eventsPath());
        GlassesSimulator::Options options;
        options.scrcpy = scrcpy;
        options.eventsLogPath = eventsPath();
        QString error;
        // A fatal assertion only leaves this helper, not the test that called it. That is why
        // callers wrap the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(simulator.start(options, error)) << error.toStdString();
        target = simulator.target();
        server = TestSupport::scratchFolder() + "/scrcpy-server";
        ASSERT_TRUE(TestSupport::writeStandIn(server));
    }

    void TearDown() override { simulator.reset(); }

    std::shared_ptr<ScrcpyTrack> makeTrack(Reports& reports,
                                           ScrcpyVideoSource source = ScrcpyVideoSource::screen(),
                                           std::shared_ptr<GlassesPoseFeed> poseFeed = nullptr,
                                           QString adb = QStringLiteral("adb")) {
        // The plain default stands for the adb found on the PATH, turned into its full path here.
        // Another value, such as a wrapper script's path, is passed on as given.
        if (adb == QLatin1String("adb")) {
            adb = QStandardPaths::findExecutable("adb");
        }
        return ScrcpyTrack::create(adb, target, server, true, std::move(source),
                                   std::move(poseFeed), reports.handlers());
    }

    // Stops the track and waits for its completion; how many times it ran.
    static int stopAndWait(const std::shared_ptr<ScrcpyTrack>& track) {
        // The completion shares ownership of the counter, so a call that comes after this function
        // has returned still has a live counter to add to.
        auto completions = std::make_shared<std::atomic<int>>(0);
        track->stop([completions] { ++*completions; });
        // A completion that never comes is a non-fatal failure after 10 seconds, and the function
        // then returns 0 unless one arrives in the window below.
        EXPECT_TRUE(TestSupport::waitUntil([&] { return *completions > 0; }, 10s));
        // A window for a second completion, which must not come.
        TestSupport::waitUntil([] { return false; }, 500ms);
        return *completions;
    }

    // Translates the track's path on the glasses into the matching path on this machine. A value
    // says nothing about whether the file exists, so the tests ask QFileInfo separately, also
    // after a stop.
    std::optional<QString> hostFile(const std::shared_ptr<ScrcpyTrack>& track) const {
        return simulator->sandbox().hostPath(track->serverFile());
    }

    // The local port adb forwards to the track's socket, if any.
    std::optional<quint16> forwardedPort(const std::shared_ptr<ScrcpyTrack>& track) const {
        // Only the entry whose socket name carries this track's scid counts, which keeps two
        // running tracks apart. For scid 1a2b, an entry "tcp:40123 localabstract:scrcpy_1a2b"
        // gives 40123.
        const QRegularExpression entry("tcp:(\\d+) localabstract:scrcpy_" + track->scid);
        const auto match = entry.match(TestSupport::adb({"forward", "--list"}));
        return match.hasMatch() ? std::optional(quint16(match.captured(1).toUInt())) : std::nullopt;
    }

    static QString eventsPath() { return TestSupport::scratchFolder() + "/events.jsonl"; }

    // The simulator's events of one kind, parsed.
    static std::vector<QJsonObject> eventObjects(const QString& name) {
        std::vector<QJsonObject> found;
        for (const QString& line : events(name)) {
            found.push_back(QJsonDocument::fromJson(line.toUtf8()).object());
        }
        return found;
    }

    // The simulator's events of one kind, each as its JSON text.
    static QStringList events(const QString& name) {
        // The log is read afresh on each call, so the function can be polled while the simulator
        // is still writing. A log that does not exist yet reads as empty and gives an empty list.
        QFile file(eventsPath());
        file.open(QIODevice::ReadOnly);
        QStringList found;
        for (const QByteArray& line : file.readAll().split('\n')) {
            // This is a match on text, not on parsed JSON, so it relies on the log having no space
            // after the colon. The closing quote keeps a name from matching a longer one that
            // starts the same way.
            if (line.contains("\"event\":\"" + name.toUtf8() + "\"")) {
                found << QString::fromUtf8(line);
            }
        }
        return found;
    }

    SimulatedGlasses simulator;
    // The serial by which adb knows the simulated glasses; the tests also use it to disconnect and
    // reconnect them.
    QString target;
    QString server;
};

// Follows one screen track from its first frame to a second stop, and checks that what the start
// set up is gone afterwards.
TEST_F(ScrcpyTrackTest, ScreenTrackStreamsAtTheGlassesSizeAndStopsCleanly) {
    ASSERT_NO_FATAL_FAILURE(startGlasses());
    Reports reports;
    auto track = makeTrack(reports);
    track->start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return reports.frameCount() > 0; }, 20s))
        << reports.failureTexts().join(", ").toStdString();
    // The forward and the server file are seen here while the track runs. Without this, finding
    // them absent after the stop would prove nothing.
    EXPECT_TRUE(forwardedPort(track));
    ASSERT_TRUE(hostFile(track));
    EXPECT_TRUE(QFileInfo::exists(*hostFile(track)));

    // More than 30 frames give the average below enough intervals to even out uneven delivery, and
    // keep its divisor well away from zero.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return reports.frameCount() > 30; }, 20s));
    {
        const std::lock_guard guard(reports.lock);
        EXPECT_EQ(reports.frames.front().image->width, 480);
        EXPECT_EQ(reports.frames.front().image->height, 640);
        // The server stamps frames at its rate of 30 per second.
        const auto first = reports.frames.front().pts;
        const auto last = reports.frames.back().pts;
        // N frames span N - 1 intervals. Stamps are in microseconds, so 30 frames per second means
        // about 33333 per interval, and the 25 percent tolerance accepts roughly 25000 to 41667.
        const double perFrame = double(last - first) / double(reports.frames.size() - 1);
        EXPECT_NEAR(perFrame, 1e6 / 30, 1e6 / 30 * 0.25);
        for (std::size_t i = 1; i < reports.frames.size(); ++i) {
            // Stamps must rise strictly, while two frames may share an arrival time. A screen
            // frame carries no exposure; the camera track in TwoTracksAtOnceKeepApart does.
            EXPECT_GT(reports.frames[i].pts, reports.frames[i - 1].pts);
            EXPECT_GE(reports.frames[i].received, reports.frames[i - 1].received);
            EXPECT_FALSE(reports.frames[i].exposure);
        }
        ASSERT_EQ(reports.modes.size(), 1u);
        EXPECT_EQ(reports.modes[0].kind, GlassesDisplayMode::singleGreen); // "Tavik Glasses"
    }
    EXPECT_TRUE(reports.infoLines().contains("screen format=480x640 target=12000000bps"));

    EXPECT_EQ(stopAndWait(track), 1);
    EXPECT_FALSE(forwardedPort(track));
    EXPECT_FALSE(QFileInfo::exists(*hostFile(track)));
    EXPECT_TRUE(reports.failureTexts().isEmpty());
    // The owner hears once that control is ready and once that it has ended, so a stop has to take
    // the readiness back.
    EXPECT_EQ(reports.control, std::vector<bool>({true, false}));
    // A second stop completes too and changes nothing.
    EXPECT_EQ(stopAndWait(track), 1);
    EXPECT_TRUE(reports.failureTexts().isEmpty());
}

// A bridge cut ends a track while the glasses are out of reach, so its server file cannot be
// removed then; the next track to reach them removes it.
TEST_F(ScrcpyTrackTest, AServerFileLeftWhileTheGlassesWereAwayGoesWithTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(startGlasses());
    Reports cutReports;
    auto cut = makeTrack(cutReports);
    cut->start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return cutReports.frameCount() > 0; }, 20s));
    // The path is kept as a plain value, since the check after the disconnect must not depend on
    // the track any more.
    const QString left = *hostFile(cut);
    TestSupport::adb({"disconnect", target});
    // The stop still has to complete with the glasses unreachable; only the removal of the file is
    // left undone.
    stopAndWait(cut);
    EXPECT_TRUE(QFileInfo::exists(left));

    TestSupport::adb({"connect", target});
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            // The connect command can return before the device is usable, so the next track waits
            // until adb itself calls the target a device.
            return TestSupport::adb({"-s", target, "get-state"}) == "device";
        },
        20s));
    Reports nextReports;
    auto next = makeTrack(nextReports);
    next->start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return nextReports.frameCount() > 0; }, 20s))
        << nextReports.failureTexts().join(", ").toStdString();
    // The old file must be gone by the time the new track has delivered its first frame, not just
    // when that track stops.
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_EQ(stopAndWait(next), 1);
    EXPECT_FALSE(QFileInfo::exists(*hostFile(next)));
}

// Runs a screen and a camera track on the same glasses, to show that their ids, server files and
// ports do not collide and that each cleans up after itself.
TEST_F(ScrcpyTrackTest, TwoTracksAtOnceKeepApart) {
    ASSERT_NO_FATAL_FAILURE(startGlasses());
    Reports screenReports;
    Reports cameraReports;
    // The test keeps its own reference to the feed that the camera track fills, so it can compare
    // poses with frames.
    auto feed = std::make_shared<GlassesPoseFeed>();
    auto screen = makeTrack(screenReports);
    auto camera = makeTrack(cameraReports, ScrcpyVideoSource::camera(true, std::nullopt), feed);
    screen->start();
    camera->start();
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return screenReports.frameCount() > 0 && cameraReports.frameCount() > 5; }, 20s))
        << screenReports.failureTexts().join(", ").toStdString()
        << cameraReports.failureTexts().join(", ").toStdString();

    // The scid goes into the socket name, so equal ids would make the two forwards
    // indistinguishable.
    EXPECT_NE(screen->scid, camera->scid);
    EXPECT_NE(screen->serverFile(), camera->serverFile());
    const auto screenPort = forwardedPort(screen);
    const auto cameraPort = forwardedPort(camera);
    ASSERT_TRUE(screenPort && cameraPort);
    EXPECT_NE(*screenPort, *cameraPort);

    // The camera server tracks the head: frames carry exposures on the poses' clock.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !feed->snapshot().poses.empty(); }, 5s));
    {
        const std::lock_guard guard(cameraReports.lock);
        const auto& frame = cameraReports.frames.back();
        ASSERT_TRUE(frame.exposure);
        const auto poses = feed->snapshot().poses;
        // The exposure and the newest pose are taken at slightly different moments, so they are
        // only required to lie within 1e6 of each other. Stamps from unrelated clocks would be
        // expected to miss that by far.
        EXPECT_NEAR(double(*frame.exposure), double(poses.back().timestamp), 1e6);
        // The display mode is reported by the screen track alone, just as the camera track below
        // reports no control state, neither ready nor ended.
        EXPECT_TRUE(cameraReports.modes.empty());
    }

    EXPECT_EQ(stopAndWait(screen), 1);
    EXPECT_EQ(stopAndWait(camera), 1);
    EXPECT_FALSE(forwardedPort(screen));
    EXPECT_FALSE(forwardedPort(camera));
    EXPECT_TRUE(screenReports.failureTexts().isEmpty());
    EXPECT_TRUE(cameraReports.failureTexts().isEmpty());
    EXPECT_TRUE(cameraReports.control.empty());
}

// A server that dies during the start must give its exit code in an info line and its own last
// words in the failure shown to the user.
TEST_F(ScrcpyTrackTest, ServerThatExitsEarlyExplainsItself) {
    ScrcpyServerStandIn::Options scrcpy;
    scrcpy.serverExitEarly = true;
    ASSERT_NO_FATAL_FAILURE(startGlasses(scrcpy));
    Reports reports;
    auto track = makeTrack(reports);
    track->start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !reports.failureTexts().isEmpty(); }, 20s));
    const QStringList exits =
        reports.infoLines().filter(QRegularExpression("^screen server_exit="));
    ASSERT_EQ(exits.size(), 1);
    EXPECT_TRUE(exits[0].startsWith("screen server_exit=1 ")) << exits[0].toStdString();
    // The info line joins the server's output with " / ", and the failure text reuses the last
    // piece. A line ending in "first / second" would give "second".
    const QString lastLine = exits[0].split(" / ").last();
    EXPECT_EQ(reports.failureTexts(), QStringList({"投屏组件未能启动 · " + lastLine}));
    EXPECT_TRUE(lastLine.contains("exiting")) << lastLine.toStdString();
    EXPECT_EQ(stopAndWait(track), 1);
    EXPECT_FALSE(forwardedPort(track));
    // The stop after the failure completes as usual but must not add a second failure.
    EXPECT_EQ(reports.failureTexts().size(), 1);
}

// The server starts but its video never gets going, so the track has to give up by itself. The
// test never calls stop, which shows that the clean-up follows from the failure alone.
TEST_F(ScrcpyTrackTest, SilentVideoTimesOut) {
    ScrcpyServerStandIn::Options scrcpy;
    scrcpy.stallVideoAfter = 0;
    ASSERT_NO_FATAL_FAILURE(startGlasses(scrcpy));
    Reports reports;
    auto track = makeTrack(reports);
    track->start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !reports.failureTexts().isEmpty(); }, 20s));
    EXPECT_EQ(reports.failureTexts(), QStringList({"视频握手超时"}));
    EXPECT_EQ(reports.frameCount(), 0u);
    // The failure is reported before the clean-up runs.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !forwardedPort(track); }, 5s));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !QFileInfo::exists(*hostFile(track)); }, 5s));
}

TEST_F(ScrcpyTrackTest, ForwardWithoutAPortFails) {
    ASSERT_NO_FATAL_FAILURE(startGlasses());
    // The real adb for everything but the forward, which answers with something other than a
    // usable port: a warning only, or port 0, which nothing could ever connect to.
    for (const char* answer : {"echo 'adb: warning: no port today' >&2", "echo 0"}) {
        const QString wrapper = TestSupport::scratchFolder() + "/adb-no-port";
        // The first round leaves the wrapper without write permission, so the second could not
        // open it for writing. Removing it first lets a new file take its place.
        QFile::remove(wrapper);
        QFile file(wrapper);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The script looks at its whole argument list and steps in only for "forward tcp:0 ", the
        // request for a port of adb's choosing. It exits with 0, so only the output can tell the
        // track that something is wrong. Every other call is handed to the real adb with its
        // arguments intact.
        file.write(QStringLiteral("#!/bin/sh\n"
                                  "case \"$*\" in *'forward tcp:0 '*)\n"
                                  "  %1; exit 0;;\n"
                                  "esac\n"
                                  "exec '%2' \"$@\"\n")
                       .arg(answer, QStandardPaths::findExecutable("adb"))
                       .toUtf8());
        // Closing writes out the buffered text, and Linux refuses to run a file that is still open
        // for writing.
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        Reports reports;
        auto track = makeTrack(reports, ScrcpyVideoSource::screen(), nullptr, wrapper);
        track->start();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !reports.failureTexts().isEmpty(); }, 20s))
            << answer;
        EXPECT_EQ(reports.failureTexts(), QStringList({"无法打开视频通道"})) << answer;
        EXPECT_EQ(stopAndWait(track), 1);
        // The failed forward must not leave the server file on the glasses either.
        EXPECT_FALSE(QFileInfo::exists(*hostFile(track))) << answer;
    }
}

// The stop comes straight after the start, at whatever step the worker has reached. The owner
// asked for it, so it must not show up as a failure, and half-finished work must still be undone.
TEST_F(ScrcpyTrackTest, StopDuringStartReportsNothing) {
    ASSERT_NO_FATAL_FAILURE(startGlasses());
    Reports reports;
    auto track = makeTrack(reports);
    track->start();
    EXPECT_EQ(stopAndWait(track), 1);
    EXPECT_TRUE(reports.failureTexts().isEmpty());
    EXPECT_FALSE(forwardedPort(track));
    EXPECT_FALSE(QFileInfo::exists(*hostFile(track)));
}

// The owner lets go in the failure report, on the worker; the track's own deferred steps then
// hold the last reference, so it goes away on its worker and its threads still end.
TEST_F(ScrcpyTrackTest, LastReferenceDroppedOnTheWorkerEndsItsThreads) {
    // Earlier tests may have left threads of this name, so each round waits for the count to
    // return to this value and not to zero.
    const int before = threadsNamed(QStringLiteral("screen"));
    for (int i = 0; i < 10; ++i) {
        std::mutex lock;
        // Written by the test thread and dropped in the failure handler on the worker, hence the
        // lock above.
        std::shared_ptr<ScrcpyTrack> owner;
        std::atomic<bool> failed{false};
        // Only the failure is ever reported: the track stops at its first adb run.
        const ScrcpyTrack::Handlers handlers{{},
                                             [&](const QString&) {
                                                 {
                                                     const std::lock_guard guard(lock);
                                                     owner.reset();
                                                 }
                                                 // Last: once it is seen, the next round
                                                 // reuses this round's lock and flag.
                                                 failed = true;
                                             },
                                             [](const QString&) {},
                                             {},
                                             {},
                                             {}};
        {
            // Held across both the creation and the start. The failure can arrive at once, and its
            // handler then waits here, so it cannot drop the owner before it is assigned or while
            // start is still running on it.
            const std::lock_guard guard(lock);
            owner =
                ScrcpyTrack::create(QStringLiteral("/nonexistent/adb"),
                                    QStringLiteral("127.0.0.1:9"), QStringLiteral("/nonexistent"),
                                    false, ScrcpyVideoSource::screen(), nullptr, handlers);
            owner->start();
        }
        // The handlers refer to this round's locals, so the round must not move on before the
        // failure handler has done its work.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return failed.load(); }, 10s)) << i;
        // The threads end some time after the last reference is gone, so the count is polled.
        EXPECT_TRUE(TestSupport::waitUntil(
            [&] { return threadsNamed(QStringLiteral("screen")) == before; }, 10s))
            << i;
    }
}

} // namespace

// Checks how temple keys are translated by the launcher's state, how a touch holds them back, and
// how overlapping wake requests are merged, comparing info lines with the events the glasses
// logged.
TEST_F(ScrcpyTrackTest, TempleKeysFollowTheLauncherMenuAndWakeCallsRunOnce) {
    ScrcpyServerStandIn::Options glasses;
    glasses.launcherState = 2; // a menu, at its left edge
    ASSERT_NO_FATAL_FAILURE(startGlasses(glasses));
    Reports reports;
    auto track = makeTrack(reports);
    track->start();
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return reports.infoLines().contains("control_ready"); }, 20s));
    const auto inputLines = [&] {
        return reports.infoLines().filter(QRegularExpression("^(desktop|phone)_input"));
    };

    // Counts the completions of desktop keys that really went out. Of the four desktop calls below
    // only the first and the last do, so it ends at 2; the phone's swipe has its own callback.
    int sent = 0;
    const auto didSend = [&] { sent += 1; };
    // On the menu's pages swipes turn round; at its left edge a left is not sent.
    track->sendTempleKey(TempleKey::left, true, didSend);
    // Passed with true, this right is turned into a left, which the menu's left edge then holds
    // back. The left after it, passed with false, is not turned and is held back for the same
    // reason.
    track->sendTempleKey(TempleKey::right, true, didSend);
    track->sendTempleKey(TempleKey::left, false, didSend);
    track->sendPhoneInput({PhonePreviewEvent::Swipe{TempleKey::left}}, [](bool) {});
    track->sendTempleKey(TempleKey::confirm, false, didSend);
    const QStringList expected{"desktop_input temple=right", "desktop_input menu_left_edge",
                               "desktop_input menu_left_edge", "phone_input temple=right",
                               "desktop_input temple=confirm"};
    ASSERT_TRUE(TestSupport::waitUntil([&] { return inputLines().size() >= 5; }, 20s));
    EXPECT_EQ(inputLines(), expected);
    // Three of the five inputs are sent, each as a down and an up, which makes six key events.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return events("control_key").size() >= 6; }, 10s));
    const QStringList keys = events("control_key");
    ASSERT_EQ(keys.size(), 6);
    // Events 0 to 3 are the two rights with key code 22, and events 4 and 5 are the confirm with
    // 66. Even positions are presses and odd ones releases.
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(keys[i].contains(i < 4 ? "\"keycode\":22" : "\"keycode\":66"))
            << keys[i].toStdString();
        EXPECT_TRUE(keys[i].contains(i % 2 == 0 ? "\"down\"" : "\"up\""));
    }
    EXPECT_TRUE(TestSupport::waitUntil([&] { return sent == 2; }, 5s));

    // The outer optional says whether an answer has come at all, the inner one is the answer
    // itself, which may be empty. A plain optional could not tell "not yet" from "unknown".
    std::optional<std::optional<bool>> templeMode;
    track->readTempleMode([&](std::optional<bool> mode) { templeMode = mode; });
    // -1 means no answer yet; the callback's bool turns it into 0 or 1.
    std::atomic<int> answer = -1;
    track->sendPhoneInput({PhonePreviewEvent::MenuState{}}, [&](bool yes) { answer = yes; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return templeMode && answer >= 0; }, 20s));
    EXPECT_EQ(*templeMode, std::optional(true));
    EXPECT_EQ(answer, 1);

    // While a touch is down no temple key goes out, and its completion never runs.
    track->sendTouch(TouchAction::down, {10, 10, 480, 640});
    // The touch must have reached the glasses before the key is tried, otherwise the key might go
    // out ahead of it.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !events("control_touch").isEmpty(); }, 10s));
    track->sendTempleKey(TempleKey::confirm, false, didSend);
    // The key is on the worker before the mode question returns, so before the touch's release.
    templeMode.reset();
    track->readTempleMode([&](std::optional<bool> mode) { templeMode = mode; });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return templeMode.has_value(); }, 20s));
    track->sendTouch(TouchAction::up, {10, 10, 480, 640});
    ASSERT_TRUE(TestSupport::waitUntil([&] { return events("control_touch").size() == 2; }, 10s));
    // Both counts are unchanged from before the touch: the confirm neither reached the glasses nor
    // ran its completion.
    EXPECT_EQ(events("control_key").size(), 6);
    EXPECT_EQ(sent, 2);

    // A wake in progress swallows the second request.
    int woken = 0;
    track->wakeAssistant([&] { woken += 1; });
    track->wakeAssistant([&] { woken += 1; });
    track->sendPhoneInput({PhonePreviewEvent::Wake{}}, [](bool) {});
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            const QStringList lines = reports.infoLines();
            return lines.contains("desktop_input assistant_wake=ok") &&
                   lines.contains("phone_input wake=ok");
        },
        20s))
        << reports.infoLines().join("\n").toStdString()
        << "\nfailures: " << reports.failureTexts().join(", ").toStdString() << "\n"
        << events("server_exit").join("\n").toStdString();
    // The second desktop request is dropped before it is even logged, and of the two completions
    // only one runs. The phone's wake reports its own ok, yet the log still holds a single
    // wake_assistant event.
    EXPECT_EQ(reports.infoLines().count("desktop_input assistant_wake requested"), 1);
    EXPECT_EQ(events("wake_assistant").size(), 1);
    EXPECT_FALSE(events("wake_screen").isEmpty());
    EXPECT_TRUE(TestSupport::waitUntil([&] { return woken == 1; }, 5s));
    EXPECT_EQ(stopAndWait(track), 1);
}

// A user's own server file of another release refuses the app's version once; started again
// with the version it named, a 4.1 server knows every option and streams.
TEST_F(ScrcpyTrackTest, ServerOfAnotherReleaseIsStartedAgainWithItsOwnVersion) {
    ScrcpyServerStandIn::Options scrcpy;
    scrcpy.serverVersion = QStringLiteral("4.1");
    ASSERT_NO_FATAL_FAILURE(startGlasses(scrcpy));
    Reports reports;
    auto track = makeTrack(reports);
    track->start();
    // The wait is longer than in other tests because the server is started twice before the first
    // frame can come.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return reports.frameCount() > 0; }, 30s))
        << reports.failureTexts().join(" | ").toStdString();
    EXPECT_EQ(reports.infoLines().filter(QRegularExpression("server_retry")),
              QStringList({"screen server_retry version=4.1"}));
    // Only the refused server has exited by now. The second one is still streaming, so it has no
    // such event yet.
    const QStringList refused = events("server_exit");
    ASSERT_EQ(refused.size(), 1);
    EXPECT_TRUE(refused[0].contains("does not match the client (5.0.1)"))
        << refused[0].toStdString();
    EXPECT_TRUE(reports.failureTexts().isEmpty());
    EXPECT_EQ(stopAndWait(track), 1);
}

// A release too old for an option the app sends ends the track with the version it needs.
TEST_F(ScrcpyTrackTest, ServerTooOldForAnOptionNamesTheVersionNeeded) {
    struct Case {
        QString version;
        QString option;
    };
    // Both releases first refuse the app's version and then, started again under their own, refuse
    // an option. For 3.3 the failure reads that keep_active is not supported and names 5.0.1 as
    // the version to use.
    for (const Case& c : {Case{"1.25", "scid"}, Case{"3.3", "keep_active"}}) {
        SCOPED_TRACE(c.version.toStdString());
        ScrcpyServerStandIn::Options scrcpy;
        scrcpy.serverVersion = c.version;
        ASSERT_NO_FATAL_FAILURE(startGlasses(scrcpy));
        Reports reports;
        auto track = makeTrack(reports);
        track->start();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return !reports.failureTexts().isEmpty(); }, 30s));
        EXPECT_EQ(reports.failureTexts(),
                  QStringList({"scrcpy-server " + c.version + " 不支持选项 " + c.option +
                               "，请使用 scrcpy-server 5.0.1"}));
        EXPECT_EQ(reports.infoLines().filter(QRegularExpression("server_retry")),
                  QStringList({"screen server_retry version=" + c.version}));
        // One exit for the version and one for the option. A third would mean that the track kept
        // retrying after the option was refused.
        EXPECT_EQ(events("server_exit").size(), 2);
        EXPECT_EQ(stopAndWait(track), 1);
        EXPECT_EQ(reports.frameCount(), 0U);
    }
}

// Home, typed text and the clipboard go out in the order given; a text beyond one message's 300
// bytes arrives whole, in messages cut between characters.
TEST_F(ScrcpyTrackTest, HomeTextAndPasteReachTheGlassesInOrder) {
    ASSERT_NO_FATAL_FAILURE(startGlasses());
    Reports reports;
    auto track = makeTrack(reports);
    track->start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return reports.frameCount() > 0; }, 20s))
        << reports.failureTexts().join(", ").toStdString();
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return reports.infoLines().contains("control_ready"); }, 20s));

    // The umlauts, the quotes, the Chinese characters and the newline must all come through
    // unchanged. At 18 bytes the text fits in one message.
    const QString typed = QStringLiteral("Grüße, \"眼镜\"\n");
    // 1 + 3 + 4 bytes a round: cuts at 300 bytes land inside characters.
    QString longText;
    for (int i = 0; i < 150; ++i) {
        longText += QStringLiteral("a中😀");
    }
    // 150 rounds of 8 bytes make 1200, so at 300 bytes a message the text needs at least four.
    ASSERT_GT(longText.toUtf8().size(), 3 * 300);
    // A swipe waits for the launcher menu's state; what follows waits behind it.
    track->sendTempleKey(TempleKey::right, true, nullptr);
    track->sendHome();
    track->sendText(typed);
    track->sendText(longText);
    track->setClipboard(QStringLiteral("clip 中 \"x\""), true);
    track->setClipboard(QStringLiteral("kept"), false);
    // Both clipboards must have arrived before the touch begins, so that the touch has a fixed
    // place in the order checked below.
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return events("control_clipboard").size() == 2; }, 20s));
    // A Home while a touch is down is not sent, as no temple key is.
    track->sendTouch(TouchAction::down, {10, 10, 480, 640});
    track->sendHome();
    track->sendTouch(TouchAction::up, {10, 10, 480, 640});
    // The glasses acknowledged both clipboards; the channel still takes input after that.
    track->sendHome();

    // Six events are the swipe, the first Home and the last Home, each pressed and released. The
    // Home tried during the touch would make them eight.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return events("control_key").size() >= 6; }, 20s))
        << reports.infoLines().join("\n").toStdString();
    const auto keys = eventObjects("control_key");
    ASSERT_EQ(keys.size(), 6U);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // The first pair is the swipe to the right, key code 22; the other two pairs are Home, key
        // code 3.
        EXPECT_EQ(keys[i].value("keycode").toInt(), i < 2 ? 22 : 3) << i;
        EXPECT_EQ(keys[i].value("action").toString(), i % 2 == 0 ? "down" : "up") << i;
    }

    QString received;
    const auto texts = eventObjects("control_text");
    for (const QJsonObject& text : texts) {
        EXPECT_LE(text.value("text").toString().toUtf8().size(), 300);
        // A character cut in half between two messages would decode to the replacement character
        // on either side of the cut.
        EXPECT_FALSE(text.value("text").toString().contains(QChar::ReplacementCharacter));
        received += text.value("text").toString();
    }
    EXPECT_EQ(received, typed + longText);
    // One message for the short text and at least four for the long one.
    EXPECT_GE(texts.size(), 5U);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0].value("text").toString(), typed);

    const auto clipboards = eventObjects("control_clipboard");
    ASSERT_EQ(clipboards.size(), 2U);
    EXPECT_EQ(clipboards[0].value("text").toString(), QStringLiteral("clip 中 \"x\""));
    EXPECT_TRUE(clipboards[0].value("paste").toBool());
    // Each clipboard gets the next sequence number, counted from 1, whether or not it is to be
    // pasted.
    EXPECT_EQ(clipboards[0].value("sequence").toString(), "1");
    EXPECT_EQ(clipboards[1].value("text").toString(), "kept");
    EXPECT_FALSE(clipboards[1].value("paste").toBool());
    EXPECT_EQ(clipboards[1].value("sequence").toString(), "2");

    // The order the simulator saw: the swipe and Home, the texts, the clipboards, the touch, the
    // last Home.
    QStringList order;
    QFile log(eventsPath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    for (const QByteArray& line : log.readAll().split('\n')) {
        const QString kind = QJsonDocument::fromJson(line).object().value("event").toString();
        // Runs of the same kind count once, so the number of text messages does not matter. The
        // empty piece after the log's last newline parses to an empty kind and is skipped.
        if (kind.startsWith("control_") && (order.isEmpty() || order.last() != kind)) {
            order << kind;
        }
    }
    // The touch's down and up also shrink to one entry. A Home sent between them would split that
    // entry in two and lengthen the list.
    EXPECT_EQ(order, QStringList({"control_key", "control_text", "control_clipboard",
                                  "control_touch", "control_key"}));
    // There is one line for each call, not for each message, so the long text appears once with
    // all its 1200 bytes. The Home held back by the touch leaves no line, hence two Homes for
    // three calls.
    EXPECT_EQ(
        reports.infoLines().filter(
            QRegularExpression("^desktop_input (temple|home|text|clipboard)")),
        QStringList({"desktop_input temple=right", "desktop_input home",
                     "desktop_input text bytes=" + QString::number(typed.toUtf8().size()),
                     "desktop_input text bytes=" + QString::number(longText.toUtf8().size()),
                     "desktop_input clipboard bytes=" +
                         QString::number(QStringLiteral("clip 中 \"x\"").toUtf8().size()) +
                         " paste=1 sequence=1",
                     "desktop_input clipboard bytes=4 paste=0 sequence=2", "desktop_input home"}));
    EXPECT_TRUE(events("control_error").isEmpty());
    EXPECT_EQ(stopAndWait(track), 1);
    EXPECT_EQ(reports.control, std::vector<bool>({true, false}));
    EXPECT_TRUE(reports.failureTexts().isEmpty());
}

// The name is the server's bytes up to the first zero, strictly UTF-8; the display mode is read
// from the same bytes as before.
TEST_F(ScrcpyTrackTest, TheDeviceNameIsReportedAsTheServerSentIt) {
    struct Case {
        const char* name;
        std::optional<QByteArray> field;
        QString reported;
        GlassesDisplayMode::Kind mode;
    };
    // The three-byte character ends exactly at byte 64, so a reader that kept the last byte for a
    // terminator would cut it apart.
    const QByteArray whole = QByteArray(61, 'x') + "\xE4\xB8\xAD"; // 64 bytes, no zero
    // Bytes that are not valid UTF-8 give an empty name but can still decide the display mode:
    // "TX-101" with a stray byte after it is reported as an empty name and single green.
    const Case cases[] = {
        {"as a real server writes it", std::nullopt, "Tavik Glasses",
         GlassesDisplayMode::singleGreen},
        {"64 bytes without a zero", whole, QString::fromUtf8(whole), GlassesDisplayMode::original},
        {"no name", QByteArray(), QString(), GlassesDisplayMode::original},
        {"no valid UTF-8", QByteArray("TX-101\xFF"), QString(), GlassesDisplayMode::singleGreen},
        {"a character cut short by the zero", QByteArray("TX305\xE4\xB8"), QString(),
         GlassesDisplayMode::fullColor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScrcpyServerStandIn::Options scrcpy;
        scrcpy.deviceNameField = c.field;
        ASSERT_NO_FATAL_FAILURE(startGlasses(scrcpy));
        Reports reports;
        auto track = makeTrack(reports);
        track->start();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return reports.frameCount() > 0; }, 20s))
            << reports.failureTexts().join(", ").toStdString();
        {
            const std::lock_guard guard(reports.lock);
            // The expected list has one entry even when that entry is empty, so a missing name
            // must still be reported, and only once.
            EXPECT_EQ(reports.names, QStringList({c.reported}));
            ASSERT_EQ(reports.modes.size(), 1U);
            EXPECT_EQ(reports.modes[0].kind, c.mode);
        }
        EXPECT_EQ(stopAndWait(track), 1);
    }
}
