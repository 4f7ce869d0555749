/*
 * Runs GlassesAudioStream from start to stop against simulated glasses and checks both what it
 * delivers and what it leaves behind. startGlasses() has to come before makeStream(), which uses
 * the target and the server file set there. The stream reports into a Reports object from its
 * queue while the test thread polls it. After stopAndWait(), the tests read adb's forward list and
 * the simulator's event log to see that the forward, the server file and the server process are
 * gone.
 */
#include "audio/GlassesAudioStream.h"
#include "common/GlassesSandbox.h"
#include "support/SimulatedGlasses.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace std::chrono_literals;

namespace {

// What a stream reported from its queue.
struct Reports {
    // Guards `packets`, which the callback fills while the test thread counts or reads them;
    // `failures` is atomic and needs no lock.
    std::mutex lock;
    std::vector<GlassesAudioPacket> packets;
    std::atomic<int> failures = 0;

    std::size_t count() {
        const std::lock_guard guard(lock);
        return packets.size();
    }
};

// The simulated glasses behind the real adb, reached straight at the daemon's port.
class GlassesAudioStreamTest : public ::testing::Test {
protected:
    void startGlasses(AudioTone::Options tone = {}) {
        GlassesSimulator::Options options;
        options.scrcpy.audio = tone;
        options.eventsLogPath = TestSupport::scratchFolder() + QStringLiteral("/events.jsonl");
        // The fault test starts glasses once per fault with the same log path, and events from an
        // earlier round would satisfy the checks of a later one.
        QFile::remove(options.eventsLogPath);
        eventsPath = options.eventsLogPath;
        QString error;
        // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // to stop the test as well.
        ASSERT_TRUE(simulator.start(options, error)) << error.toStdString();
        target = simulator.target();
        server = TestSupport::scratchFolder() + "/scrcpy-server";
        ASSERT_TRUE(TestSupport::writeStandIn(server));
    }

    void TearDown() override {
        // The fixture lets go of the stream first, while the glasses it talks to are still up.
        stream.reset();
        simulator.reset();
    }

    // The callbacks hold a reference to `reports`, a local of the test body that is gone before
    // TearDown() runs, so a test has to stop the stream before it returns.
    void makeStream(Reports& reports) {
        stream = GlassesAudioStream::create(
            QStandardPaths::findExecutable("adb"), target, server,
            [&reports](GlassesAudioPacket packet) {
                const std::lock_guard guard(reports.lock);
                reports.packets.push_back(std::move(packet));
            },
            [&reports] { reports.failures += 1; });
    }

    // Stops the stream and waits until it has let go of everything it started.
    void stopAndWait() {
        // The flag is shared with the callback because, if the wait times out, the callback may
        // still run after this method has returned.
        auto released = std::make_shared<std::atomic<bool>>(false);
        stream->stop([released] { *released = true; });
        ASSERT_TRUE(TestSupport::waitUntil([&] { return released->load(); }, 20s));
    }

    std::vector<QJsonObject> events(const QString& name) const {
        return TestSupport::eventsNamed(eventsPath, name);
    }

    // True when the log holds a successful rm of the stream's server file and the file is gone
    // from the sandbox on the host. Looking for the file alone would also pass if the stream had
    // never sent the command.
    bool serverFileRemoved() const {
        for (const QJsonObject& event : events("shell")) {
            if (event.value("command").toString() == "rm -f " + stream->serverFile() &&
                event.value("status").toInt() == 0) {
                return !QFile::exists(*simulator->sandbox().hostPath(stream->serverFile()));
            }
        }
        return false;
    }

    bool forwardRemoved() const {
        // The scid in the socket name picks out this stream's forward, so other forwards in adb's
        // list do not matter.
        return !TestSupport::adb({"forward", "--list"}).contains("scrcpy_" + stream->scid);
    }

    // The server the stream launched ran and was ended.
    bool serverEnded() const {
        // Only the start is matched by scid; any server_exit event counts as the end, which relies
        // on the log covering a single stream.
        bool started = false;
        for (const QJsonObject& event : events("server_start")) {
            started |= event.value("scid").toString() == stream->scid;
        }
        return started && !events("server_exit").empty();
    }

    SimulatedGlasses simulator;
    QString eventsPath;
    QString target;
    QString server;
    std::shared_ptr<GlassesAudioStream> stream;
};

} // namespace

TEST_F(GlassesAudioStreamTest, StreamsTheToneAndReleasesEverythingOnStop) {
    ASSERT_NO_FATAL_FAILURE(startGlasses());
    Reports reports;
    makeStream(reports);
    stream->start();
    // A second of sound.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return reports.count() >= 100; }, 30s));
    // Shows that the forward existed, so that its absence after the stop means something.
    ASSERT_TRUE(TestSupport::adb({"forward", "--list"}).contains("scrcpy_" + stream->scid));
    ASSERT_NO_FATAL_FAILURE(stopAndWait());
    EXPECT_EQ(reports.failures, 0);
    {
        const std::lock_guard guard(reports.lock);
        for (std::size_t i = 1; i < reports.packets.size(); ++i) {
            // Source times must rise strictly, while arrival times may be equal, as when packets
            // come in together.
            EXPECT_GT(reports.packets[i].sourceTime, reports.packets[i - 1].sourceTime);
            EXPECT_GE(reports.packets[i].received, reports.packets[i - 1].received);
        }
        // 480 frames of two 16-bit channels make 1920 bytes. At 48,000 frames a second that is 10
        // ms, so 100 packets are a second.
        EXPECT_EQ(reports.packets.front().pcm.size(), 480 * 4);
    }
    EXPECT_TRUE(forwardRemoved());
    EXPECT_TRUE(serverFileRemoved());
    // Polled, which allows the server's exit to be logged after the release is reported.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return serverEnded(); }));
    // The exact server command line, as the glasses' shell saw it.
    const QString expected =
        "CLASSPATH=" + stream->serverFile() +
        " app_process / com.genymobile.scrcpy.Server 5.0.1 scid=" + stream->scid +
        " log_level=warn tunnel_forward=true cleanup=false video=false control=false audio=true "
        "audio_codec=raw audio_source=playback audio_dup=true send_device_meta=false "
        "send_dummy_byte=false";
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        for (const QJsonObject& event : events("shell")) {
            if (event.value("command").toString() == expected) {
                return true;
            }
        }
        return false;
    }));
}

TEST_F(GlassesAudioStreamTest, EachServerFaultFailsOnceAndReleases) {
    for (const auto fault : {AudioTone::Fault::codec, AudioTone::Fault::packetSize,
                             AudioTone::Fault::exit, AudioTone::Fault::lateHeader}) {
        SCOPED_TRACE(int(fault));
        ASSERT_NO_FATAL_FAILURE(startGlasses({.fault = fault}));
        Reports reports;
        makeStream(reports);
        stream->start();
        // The late header gives up after the header time-out; the rest at once.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return reports.failures > 0; }, 30s));
        // The release follows the failure on the stream's queue.
        ASSERT_NO_FATAL_FAILURE(stopAndWait());
        // Read after the release, so a second report during the shutdown would be counted too.
        EXPECT_EQ(reports.failures, 1);
        // The packet-size fault strikes once sound is flowing, after five packets were delivered;
        // the other faults end the stream before its first packet.
        EXPECT_EQ(reports.count(), fault == AudioTone::Fault::packetSize ? 5u : 0u);
        EXPECT_TRUE(forwardRemoved());
        EXPECT_TRUE(serverFileRemoved());
        EXPECT_TRUE(TestSupport::waitUntil([&] { return serverEnded(); }));
        // The fixture lives through the whole loop, so the stream and the glasses are dropped here
        // before the next fault starts its own.
        TearDown();
        simulator.reset();
    }
}

// stop() follows start() at once, without waiting for any sound. The stream must still undo the
// steps it took, and being stopped on purpose must not be reported as a failure.
TEST_F(GlassesAudioStreamTest, StopDuringTheStartSequenceEndsWhatItStartedWithoutFailing) {
    ASSERT_NO_FATAL_FAILURE(startGlasses());
    Reports reports;
    makeStream(reports);
    stream->start();
    ASSERT_NO_FATAL_FAILURE(stopAndWait());
    EXPECT_TRUE(forwardRemoved());
    EXPECT_TRUE(serverFileRemoved());
    // Past the header time-out: nothing of the stream acts again.
    TestSupport::waitUntil([&] { return reports.failures > 0; },
                           GlassesAudioStream::headerTimeout + 1s);
    // The wait above is expected to run out, which is why its result is not used.
    EXPECT_EQ(reports.failures, 0);
    EXPECT_EQ(reports.count(), 0u);
}
