// The built app against the built simulator, the way ./run starts them: the glasses' screen shows
// in the preview, whose diagnostics log names the target, the first frame and the display mode.
#include "support/SimulatorProcess.h"
#include "support/VistrelProcess.h"

#include <QFile>
#include <csignal>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(DemoSessionTest, TheBuiltAppShowsTheSimulatedGlassesInItsPreview) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "needs an X display for OpenGL (./test starts Xvfb)";
    }
    SimulatorProcess simulator;
    ASSERT_TRUE(simulator.start(TestSupport::scratchFolder() + QStringLiteral("/sim"),
                                {QStringLiteral("--device-name"), QStringLiteral("TX305")}));
    VistrelProcess app;
    app.pairWith(simulator.pairingImage());
    ASSERT_TRUE(app.start());

    const QStringList expected{
        QStringLiteral(" start target=127.0.0.1:"), QStringLiteral(" first_frame uptime_ms="),
        QStringLiteral(" sample input_frames="), QStringLiteral(" screen display mode=fullColor")};
    EXPECT_TRUE(app.previewShows(expected, 30s)) << app.previewLog().toStdString();
    // The simulator saw the desktop push the server file and start it.
    const QString events = simulator.events();
    EXPECT_TRUE(events.contains(QStringLiteral("\"event\":\"push\""))) << events.toStdString();
    EXPECT_TRUE(events.contains(QStringLiteral("\"event\":\"server_start\"")))
        << events.toStdString();

    ASSERT_TRUE(app.quit(SIGTERM));
    EXPECT_EQ(app.process.exitCode(), 0);
    // Ending the preview stopped the server on the glasses.
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return simulator.events().contains(QStringLiteral("\"event\":\"server_exit\"")); },
        10s));
    ASSERT_TRUE(simulator.stop());
    EXPECT_FALSE(QFile::exists(simulator.folder() + QStringLiteral("/ready")));
}
