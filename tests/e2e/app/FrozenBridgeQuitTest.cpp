// The built app quitting while its phone bridge is frozen mid-stream (the simulator stopped with
// SIGSTOP): no adb run may hold the quit, the app exits at once and leaves no process behind, and
// the bridge, once it runs again, finds the tunnel closed.
#include "support/PulseAudioServer.h"
#include "support/SimulatorProcess.h"
#include "support/VistrelProcess.h"

#include <QElapsedTimer>
#include <csignal>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QString describe(const std::vector<TestSupport::ChildProcess>& children) {
    QStringList lines;
    for (const TestSupport::ChildProcess& child : children) {
        lines << QString::number(child.pid) + QLatin1Char(' ') + child.commandLine;
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// With the glasses' sound on or off: the sound has adb runs of its own to end.
class FrozenBridgeQuitTest : public ::testing::TestWithParam<bool> {};

TEST_P(FrozenBridgeQuitTest, QuitsWithinFiveSecondsAndLeavesNothingRunning) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "needs an X display for OpenGL (./test starts Xvfb)";
    }
    const bool sound = GetParam();
    PulseAudioServer audio;
    if (sound) {
        QString error;
        ASSERT_TRUE(audio.start(error)) << error.toStdString();
    }
    SimulatorProcess simulator;
    ASSERT_TRUE(simulator.start(TestSupport::scratchFolder() + QStringLiteral("/sim")));
    // Orphans of the app (an adb client it started and left) become this process's children.
    VistrelProcess app;
    app.pairWith(simulator.pairingImage());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.previewShows({QStringLiteral(" first_frame uptime_ms=")}, 30s))
        << app.previewLog().toStdString();
    if (sound) {
        // A second start hands the sound switch to the running app.
        ASSERT_EQ(app.startAgain({QStringLiteral("--audio")}), 0);
        ASSERT_TRUE(app.previewShows({QStringLiteral(" audio_first_packet ")}, 30s))
            << app.previewLog().toStdString();
    }

    ASSERT_TRUE(simulator.running())
        << "the simulator ended early, status " << simulator.process.exitStatus() << " code "
        << simulator.process.exitCode();
    ASSERT_TRUE(simulator.signal(SIGSTOP));
    QElapsedTimer quitting;
    quitting.start();
    EXPECT_TRUE(app.signal(SIGTERM));
    const bool exited = app.process.waitForFinished(15'000);
    const qint64 elapsed = quitting.elapsed();
    simulator.signal(SIGCONT);
    ASSERT_TRUE(exited);
    EXPECT_LT(elapsed, 5000);
    ::testing::Test::RecordProperty("quit_ms", int(elapsed));
    EXPECT_EQ(app.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.process.exitCode(), 0);
    // A child on its way out may take a moment to end.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return app.leftBehind().empty(); }, 10s))
        << describe(app.leftBehind()).toStdString();

    // Running again, the bridge sees that the desktop closed the tunnel.
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] {
            return simulator.events().contains(QStringLiteral("\"event\":\"bridge_relay_closed\""));
        },
        10s));
    ASSERT_TRUE(simulator.running())
        << "the simulator ended, status " << simulator.process.exitStatus() << " code "
        << simulator.process.exitCode();
    ASSERT_TRUE(simulator.stop());
}

INSTANTIATE_TEST_SUITE_P(Sound, FrozenBridgeQuitTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "soundOn" : "soundOff"; });
