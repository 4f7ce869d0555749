// The built app quitting while its phone bridge is frozen mid-stream (the simulator stopped with
// SIGSTOP): no adb run may hold the quit, the app exits at once and leaves no process behind, and
// the bridge, once it runs again, finds the tunnel closed.
#include "support/PulseAudioServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

QString readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// This process's running children not in `known`, with their command lines; the adb server
// (which outlives every client by design) and a sanitizer's symbolizer (which a sanitizer build
// starts, and which children started later keep alive through its inherited pipe) are not
// counted. One that has ended is reaped: an
// orphan's helper that ends with it (a sanitizer's symbolizer) becomes a zombie here.
QStringList newChildren(const QSet<qint64>& known) {
    QStringList found;
    const QString self = QString::number(::getpid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (pid.toLongLong() <= 0 || known.contains(pid.toLongLong())) {
            continue;
        }
        const QString stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
        const QStringList fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.value(1) != self) {
            continue;
        }
        if (fields.value(0) == QLatin1String("Z")) {
            ::waitpid(static_cast<pid_t>(pid.toLongLong()), nullptr, 0);
            continue;
        }
        const QString command =
            readAll(QStringLiteral("/proc/%1/cmdline").arg(pid)).replace(QChar(0), QChar(' '));
        if (!command.contains(QStringLiteral("fork-server")) &&
            !command.contains(QStringLiteral("llvm-symbolizer"))) {
            found << pid + QStringLiteral(" ") + command;
        }
    }
    return found;
}

QSet<qint64> childPids() {
    QSet<qint64> pids;
    for (const QString& child : newChildren({})) {
        pids.insert(child.section(' ', 0, 0).toLongLong());
    }
    return pids;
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
    // Orphans of the app (an adb client it started and left) become this process's children.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // What this test process runs already (its display server) does not count.
    QSet<qint64> known = childPids();
    const QString scratch = TestSupport::scratchFolder();
    const QString out = scratch + QStringLiteral("/sim");
    QProcess simulator;
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    simulator.start(TestSupport::binFolder() + QStringLiteral("/vistrel-glasses-sim"),
                    {QStringLiteral("--phone"), TestSupport::randomLoopbackAddress(),
                     QStringLiteral("--out"), out});
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return QFile::exists(out + QStringLiteral("/ready")); }, 20s));

    const QString server = scratch + QStringLiteral("/scrcpy-server");
    QFile serverFile(server);
    ASSERT_TRUE(serverFile.open(QIODevice::WriteOnly));
    serverFile.write("server");
    serverFile.close();
    const QString log = scratch + QStringLiteral("/preview.log");
    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VISTREL_QA_PAIRING"), out + QStringLiteral("/pairing.png"));
    environment.insert(QStringLiteral("VISTREL_PREVIEW_LOG"), log);
    environment.insert(QStringLiteral("SCRCPY_SERVER_PATH"), server);
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(TestSupport::binFolder() + QStringLiteral("/vistrel"), {});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return readAll(log).contains(QStringLiteral(" first_frame uptime_ms=")); }, 30s))
        << readAll(log).toStdString();
    if (sound) {
        // A second start hands the sound switch to the running app.
        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(TestSupport::binFolder() + QStringLiteral("/vistrel"),
                     {QStringLiteral("--audio")});
        ASSERT_TRUE(second.waitForFinished(10'000));
        ASSERT_EQ(second.exitCode(), 0);
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] { return readAll(log).contains(QStringLiteral(" audio_first_packet ")); }, 30s))
            << readAll(log).toStdString();
    }

    ASSERT_EQ(simulator.state(), QProcess::Running)
        << "the simulator ended early, status " << simulator.exitStatus() << " code "
        << simulator.exitCode();
    const qint64 simulatorPid = simulator.processId();
    ASSERT_TRUE(TestSupport::signal(simulatorPid, SIGSTOP));
    QElapsedTimer quitting;
    quitting.start();
    EXPECT_TRUE(TestSupport::signal(app.processId(), SIGTERM));
    const bool exited = app.waitForFinished(15'000);
    const qint64 elapsed = quitting.elapsed();
    TestSupport::signal(simulatorPid, SIGCONT);
    ASSERT_TRUE(exited);
    EXPECT_LT(elapsed, 5000);
    ::testing::Test::RecordProperty("quit_ms", int(elapsed));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    known.insert(simulator.processId());
    // A child on its way out may take a moment to end.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return newChildren(known).isEmpty(); }, 10s))
        << newChildren(known).join('\n').toStdString();

    // Running again, the bridge sees that the desktop closed the tunnel.
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] {
            return readAll(out + QStringLiteral("/events.jsonl"))
                .contains(QStringLiteral("\"event\":\"bridge_relay_closed\""));
        },
        10s));
    ASSERT_EQ(simulator.state(), QProcess::Running)
        << "the simulator ended, status " << simulator.exitStatus() << " code "
        << simulator.exitCode();
    simulator.terminate();
    ASSERT_TRUE(simulator.waitForFinished(10'000));
}

INSTANTIATE_TEST_SUITE_P(Sound, FrozenBridgeQuitTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "soundOn" : "soundOff"; });
