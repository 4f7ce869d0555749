// The built app, paired with the simulated glasses through its launch hook, ended by a signal the
// way a logout or Ctrl-C ends it: it must release the glasses before it exits.
#include "support/SimulatorProcess.h"
#include "support/VistrelProcess.h"

#include <QRegularExpression>
#include <csignal>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The adb targets of this test's private adb server that are online.
QStringList onlineTargets() {
    QStringList targets;
    static const QRegularExpression line(QStringLiteral("^(127\\.0\\.0\\.1:\\d+)\\tdevice$"),
                                         QRegularExpression::MultilineOption);
    auto matches = line.globalMatch(TestSupport::adb({QStringLiteral("devices")}));
    while (matches.hasNext()) {
        targets << matches.next().captured(1);
    }
    return targets;
}

} // namespace

class QuitSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(QuitSignalTest, ReleasesTheGlassesThenExits) {
    SimulatorProcess simulator;
    ASSERT_TRUE(simulator.start(TestSupport::scratchFolder() + QStringLiteral("/sim")));
    VistrelProcess app;
    app.unset << QStringLiteral("SCRCPY_SERVER_PATH");
    app.pairWith(simulator.pairingImage());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(TestSupport::waitUntil([] { return !onlineTargets().isEmpty(); }, 30s));

    ASSERT_TRUE(app.signal(GetParam()));
    ASSERT_TRUE(app.process.waitForFinished(15'000));
    EXPECT_EQ(app.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.process.exitCode(), 0);
    // The disconnect ran before the exit, so the target is gone at once.
    EXPECT_TRUE(onlineTargets().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) {
                             return info.param == SIGTERM ? "sigterm" : "sigint";
                         });
