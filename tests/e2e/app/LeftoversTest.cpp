// A run that could not clean up after itself (killed while mirroring, or quit while the adb
// server was gone): the next run that reaches the same glasses removes the server file the
// first one left there, and the adb target the first one left "offline" goes too.
#include "support/SimulatorProcess.h"
#include "support/VistrelProcess.h"

#include <QDir>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <csignal>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The adb targets of the app's form that this test's adb server lists.
QStringList appTargets() {
    static const QRegularExpression target(QStringLiteral("127\\.0\\.0\\.1:\\d+"));
    QStringList found;
    for (auto it = target.globalMatch(TestSupport::adb({QStringLiteral("devices")}));
         it.hasNext();) {
        found << it.next().captured();
    }
    return found;
}

enum class Ending { killed, quitWithoutAdb };

std::ostream& operator<<(std::ostream& stream, Ending ending) {
    return stream << (ending == Ending::killed ? "killed" : "quitWithoutAdb");
}

} // namespace

class LeftoversTest : public ::testing::TestWithParam<Ending> {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            GTEST_SKIP() << "needs an X display for OpenGL (./test starts Xvfb)";
        }
        ASSERT_TRUE(simulator.start(TestSupport::scratchFolder() + QStringLiteral("/sim")));
    }

    // Starts the app, which pairs with the simulator at once, and waits for its first picture.
    void startMirroring(const QString& name) {
        app = std::make_unique<VistrelProcess>(TestSupport::scratchFolder() + QLatin1Char('/') +
                                               name);
        QDir().mkpath(app->folder);
        app->pairWith(simulator.pairingImage());
        ASSERT_TRUE(app->start());
        ASSERT_TRUE(app->firstFrame(60s))
            << "statuses: " << app->statuses().join(QStringLiteral(" | ")).toStdString()
            << "\npreview log: " << app->previewLog().toStdString()
            << "\nsimulator: " << simulator.output().toStdString();
    }

    QStringList serverFiles() const {
        return QDir(simulator.serverFolder())
            .entryList({QStringLiteral("qorvi-*.jar")}, QDir::Files);
    }

    SimulatorProcess simulator;
    std::unique_ptr<VistrelProcess> app;
};

TEST_P(LeftoversTest, TheNextRunRemovesTheServerFileAndTheTargetTheLastOneLeft) {
    startMirroring(QStringLiteral("first"));
    if (HasFatalFailure()) {
        return;
    }
    const QStringList firstFiles = serverFiles();
    ASSERT_EQ(firstFiles.size(), 1) << firstFiles.join(' ').toStdString();
    const QStringList firstTargets = appTargets();
    ASSERT_EQ(firstTargets.size(), 1);

    // While the adb server is gone its port answers and hangs up at once: an adb run of the app
    // could otherwise start a server of its own, and the app reconnect before the signal comes.
    QTcpServer adbPort;
    QObject::connect(&adbPort, &QTcpServer::newConnection, &adbPort, [&adbPort] {
        while (QTcpSocket* socket = adbPort.nextPendingConnection()) {
            socket->abort();
            socket->deleteLater();
        }
    });
    if (GetParam() == Ending::killed) {
        ASSERT_TRUE(app->signal(SIGKILL));
    } else {
        TestSupport::adb({QStringLiteral("kill-server")});
        ASSERT_TRUE(adbPort.listen(QHostAddress::LocalHost, quint16(qEnvironmentVariableIntValue(
                                                                "ANDROID_ADB_SERVER_PORT"))))
            << adbPort.errorString().toStdString();
        ASSERT_TRUE(app->signal(SIGTERM));
    }
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !app->running(); }, 30s));
    adbPort.close();
    // What the first run left: its file on the glasses; a killed run also its target.
    ASSERT_EQ(serverFiles(), firstFiles);
    if (GetParam() == Ending::killed) {
        ASSERT_EQ(appTargets(), firstTargets);
    }

    startMirroring(QStringLiteral("second"));
    if (HasFatalFailure()) {
        return;
    }
    const QString leftover = QStringLiteral("/data/local/tmp/") + firstFiles.first();
    EXPECT_TRUE(
        TestSupport::waitUntil([&] { return !serverFiles().contains(firstFiles.first()); }, 20s))
        << serverFiles().join(' ').toStdString();
    EXPECT_TRUE(simulator.events().contains(QStringLiteral("\"command\":\"rm -f ") + leftover))
        << simulator.events().toStdString();
    const QStringList secondTargets = appTargets();
    EXPECT_EQ(secondTargets.size(), 1) << secondTargets.join(' ').toStdString();
    EXPECT_FALSE(secondTargets.contains(firstTargets.first()));

    // The second run ends cleanly: nothing of either run stays on the glasses or in adb.
    ASSERT_TRUE(app->signal(SIGTERM));
    ASSERT_TRUE(app->process.waitForFinished(30'000));
    EXPECT_EQ(app->process.exitCode(), 0);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return serverFiles().isEmpty(); }, 10s))
        << serverFiles().join(' ').toStdString();
    EXPECT_EQ(appTargets(), QStringList{});
}

INSTANTIATE_TEST_SUITE_P(Endings, LeftoversTest,
                         ::testing::Values(Ending::killed, Ending::quitWithoutAdb),
                         [](const auto& info) {
                             return info.param == Ending::killed ? "killed" : "quitWithoutAdb";
                         });
