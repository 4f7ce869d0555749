// The built app, paired with the simulated glasses through its launch hook, ended by a signal the
// way a logout or Ctrl-C ends it: it must release the glasses before it exits.
#include "bridge/GlassesSimulator.h"
#include "bridge/PairingPayload.h"
#include "support/TestSupport.h"

#include <QProcess>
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
    GlassesSimulator::Options options;
    options.addresses = {TestSupport::randomLoopbackAddress()};
    GlassesSimulator simulator(options);
    QString error;
    ASSERT_TRUE(simulator.start(error)) << error.toStdString();
    const QString image = TestSupport::scratchFolder() + QStringLiteral("/pairing.png");
    ASSERT_TRUE(PairingPayload::qrImage(simulator.payload()).save(image));

    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VISTREL_QA_PAIRING"), image);
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(TestSupport::binFolder() + QStringLiteral("/vistrel"), {});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(TestSupport::waitUntil([] { return !onlineTargets().isEmpty(); }, 30s));

    ::kill(static_cast<pid_t>(app.processId()), GetParam());
    ASSERT_TRUE(app.waitForFinished(15'000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    // The disconnect ran before the exit, so the target is gone at once.
    EXPECT_TRUE(onlineTargets().isEmpty());
    simulator.stop();
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) {
                             return info.param == SIGTERM ? "sigterm" : "sigint";
                         });
