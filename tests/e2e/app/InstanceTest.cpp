// One app per user session: later starts hand their actions to the running one, over the session
// bus where there is one and over a local socket where there is none, and end at once.
#include "support/SimulatorProcess.h"
#include "support/VistrelProcess.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/prctl.h>

using namespace std::chrono_literals;

namespace {

using TestSupport::readText;

// Checks what a second start of the app does while a first one runs, in a fixture run once over a
// private session bus and once without one. SetUp prepares one environment that the running app
// and the later starts share, startFirst waits until the app can be reached, and second() runs a
// later start to its end and returns this struct. A later start that hangs yields the default
// status -1, which matches neither the expected 0 nor 1. Two further tests cover command lines
// that end before any window, and capture actions during a mirrored session.
struct Outcome {
    int status = -1;
    QString error;
    qint64 milliseconds = 0;
};

} // namespace

class InstanceTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            GTEST_SKIP() << "needs an X display (./test starts Xvfb)";
        }
        // A session bus that the app or a later start had D-Bus autolaunch outlives them and
        // becomes a child of this process.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        environment = QProcessEnvironment::systemEnvironment();
        // An inherited address would lead the app to the caller's own bus. The socket run needs it
        // gone, and the bus run puts its private address in below.
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        if (GetParam()) {
            // A private session bus for this test alone.
            bus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // With --nofork the daemon stays the process that QProcess started, so terminate()
            // reaches it and processId() identifies it in the search for stray buses at the end of
            // the test.
            bus.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1"),
                       QStringLiteral("--address=unix:path=") + TestSupport::scratchFolder() +
                           QStringLiteral("/bus")});
            ASSERT_TRUE(bus.waitForStarted());
            // The daemon writes its address as one line on standard output. Reading before the
            // line is complete would give an empty or cut address.
            ASSERT_TRUE(TestSupport::waitUntil([&] { return bus.canReadLine(); }));
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                               QString::fromUtf8(bus.readLine()).trimmed());
        }
        statusLog = TestSupport::scratchFolder() + QStringLiteral("/status.log");
        environment.insert(QStringLiteral("VISTREL_QA_STATUS_LOG"), statusLog);
    }

    // GoogleTest calls this even when SetUp skipped or failed, so both processes are checked
    // before they are stopped. The app goes first, while its bus is still there.
    void TearDown() override {
        if (first.running()) {
            first.process.kill();
            first.process.waitForFinished();
        }
        if (bus.state() != QProcess::NotRunning) {
            bus.terminate();
            bus.waitForFinished();
        }
    }

    // The first start: up once its window reported the pairing stage.
    void startFirst() {
        first.environment = environment;
        // An environment that merely lacks a variable does not ask for its removal, so the address
        // is named in unset as well.
        if (!GetParam()) {
            first.unset << QStringLiteral("DBUS_SESSION_BUS_ADDRESS");
        }
        ASSERT_TRUE(first.start());
        // Serving once it holds its name on the bus, or its socket where there is no bus.
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] {
                if (!GetParam()) {
                    return QFile::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") +
                                         QStringLiteral("/vistrel-instance"));
                }
                // Qt keeps connections by name, so repeated polls get the same connection back
                // instead of opening more.
                QDBusConnection connection = QDBusConnection::connectToBus(
                    environment.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")),
                    QStringLiteral("instance-test"));
                // interface() is null on a connection that is not open, so isConnected() has to
                // come first.
                return connection.isConnected() && connection.interface()->isServiceRegistered(
                                                       QStringLiteral("com.qorvi.Vistrel"));
            },
            30s));
    }

    // Blocks until the later start has ended. The time covers launching the process as well as
    // handing over the action. After 30 seconds the process is killed and reaped, and the default
    // Outcome makes the caller's status check fail.
    Outcome second(const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(environment);
        QElapsedTimer timer;
        timer.start();
        process.start(TestSupport::binFolder() + QStringLiteral("/vistrel"), arguments);
        if (!process.waitForFinished(30'000)) {
            process.kill();
            process.waitForFinished();
            return {};
        }
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardError()),
                timer.elapsed()};
    }

    // Shared by the first app and the later starts. They must agree on the bus address, or on
    // having none, to find each other.
    QProcessEnvironment environment;
    // Never started in the socket run, where its state stays NotRunning and its process id 0.
    QProcess bus;
    VistrelProcess first;
    QString statusLog;
};

// The first app is never given a pairing image, which is why --disconnect and --screenshot are
// refused here. The steps share that one app, so --quit has to come after the others, and the
// search for stray buses after that.
TEST_P(InstanceTest, ALaterStartHandsItsActionsToTheRunningAppAndEnds) {
    startFirst();

    // No action: the running window comes forward, and the start ends at once with success.
    const Outcome plain = second({});
    EXPECT_EQ(plain.status, 0) << plain.error.toStdString();
    EXPECT_LT(plain.milliseconds, 10'000);
    std::printf("second_start_ms=%lld\n", static_cast<long long>(plain.milliseconds));

    // An action the running app runs: the picture holds no code, which its status says.
    const QString picture = TestSupport::scratchFolder() + QStringLiteral("/blank.png");
    QImage blank(64, 64, QImage::Format_RGB32);
    blank.fill(Qt::white);
    ASSERT_TRUE(blank.save(picture));
    const Outcome imported = second({QStringLiteral("--import-code"), picture});
    // Status 0 means the action was handed over, not that a code was found. The result shows up in
    // the running app's status log, which is therefore polled.
    EXPECT_EQ(imported.status, 0) << imported.error.toStdString();
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        return readText(statusLog).contains(QStringLiteral("截图里没找到投屏码"));
    })) << readText(statusLog).toStdString();

    // Actions that cannot run now fail with the reason, and the app keeps running.
    const Outcome missing =
        second({QStringLiteral("--import-code"), QStringLiteral("nowhere.png")});
    // A refused action ends with 1, while a command line that cannot be parsed ends with 2, as
    // CommandLineTest expects.
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.error.contains(QStringLiteral("no image file")))
        << missing.error.toStdString();
    const Outcome noSession = second({QStringLiteral("--disconnect")});
    EXPECT_EQ(noSession.status, 1);
    EXPECT_TRUE(noSession.error.contains(QStringLiteral("there is no session to end")))
        << noSession.error.toStdString();
    const Outcome offline = second({QStringLiteral("--screenshot")});
    EXPECT_EQ(offline.status, 1);
    EXPECT_TRUE(offline.error.contains(QStringLiteral("the glasses are not online")))
        << offline.error.toStdString();
    EXPECT_TRUE(first.running());

    // Quitting from a later start ends the running app cleanly.
    EXPECT_EQ(second({QStringLiteral("--quit")}).status, 0);
    ASSERT_TRUE(first.process.waitForFinished(15'000));
    // An exit code means something only after a normal exit, so a crash is ruled out separately.
    EXPECT_EQ(first.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.process.exitCode(), 0);

    // With a bus or without, no start had one launched for it.
    EXPECT_FALSE(QStandardPaths::findExecutable(QStringLiteral("dbus-launch")).isEmpty())
        << "without dbus-x11 (scripts/install-deps) D-Bus cannot autolaunch a bus here";
    for (const auto& child : TestSupport::childProcesses()) {
        // Zombies have already ended, and the fixture's own daemon is meant to be running still.
        // In the socket run its id is 0, which excludes no child.
        if (!child.zombie && child.pid != bus.processId() &&
            (child.commandLine.contains(QStringLiteral("dbus-launch")) ||
             child.commandLine.contains(QStringLiteral("dbus-daemon")))) {
            // This failure does not end the test, so the loop goes on to report and stop further
            // strays.
            ADD_FAILURE() << "left running: " << child.commandLine.toStdString();
            TestSupport::signal(child.pid, SIGTERM);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, InstanceTest, ::testing::Values(true, false),
                         [](const auto& info) {
                             return info.param ? "sessionBus" : "localSocket";
                         });

TEST(CommandLineTest, HelpVersionAndBadOptionsEndAtOnceWithTheirStatus) {
    struct Case {
        QStringList arguments;
        int status;
        QString fragment;
        // Picks the stream searched for the fragment: standard error for rejected command lines,
        // standard output for --version and --help.
        bool onError;
    };
    const Case cases[] = {
        {{QStringLiteral("--version")}, 0, QStringLiteral("vistrel 0.1"), false},
        {{QStringLiteral("--help")}, 0, QStringLiteral("--import-code <file>"), false},
        {{QStringLiteral("--frobnicate")}, 2, QStringLiteral("Unknown option 'frobnicate'"), true},
        {{QStringLiteral("stray")}, 2, QStringLiteral("unexpected argument 'stray'"), true},
        {{QStringLiteral("--import-code")}, 2, QStringLiteral("Missing value"), true},
    };
    for (const Case& c : cases) {
        QProcess process;
        // No display at all: these never reach the window system.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        process.setProcessEnvironment(environment);
        process.start(TestSupport::binFolder() + QStringLiteral("/vistrel"), c.arguments);
        // A start that hangs ends the whole test here, as it has no exit code to compare. The
        // checks below let the remaining cases run.
        ASSERT_TRUE(process.waitForFinished(10'000));
        const QString out = QString::fromUtf8(c.onError ? process.readAllStandardError()
                                                        : process.readAllStandardOutput());
        EXPECT_EQ(process.exitCode(), c.status) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(out.contains(c.fragment)) << out.toStdString();
    }
}

// Scripting a session: a later start saves a screenshot, the session bus starts and stops a
// recording, both in the running app while it mirrors the simulated glasses.
TEST(InstanceActionsTest, ALaterStartAndTheSessionBusRunTheCaptureActions) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "needs an X display (./test starts Xvfb)";
    }
    const QString scratch = TestSupport::scratchFolder();
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"), QStringLiteral("--nofork"),
               QStringLiteral("--print-address=1"),
               QStringLiteral("--address=unix:path=") + scratch + QStringLiteral("/bus")});
    ASSERT_TRUE(bus.waitForStarted());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return bus.canReadLine(); }));
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();

    SimulatorProcess simulator;
    ASSERT_TRUE(simulator.start(scratch + QStringLiteral("/sim")));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    VistrelProcess app;
    app.environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    app.pairWith(simulator.pairingImage());
    ASSERT_TRUE(app.start());
    // Capturing needs glasses that are online, so nothing is triggered before the first frame has
    // arrived.
    ASSERT_TRUE(app.previewShows({QStringLiteral(" first_frame uptime_ms=")}, 60s))
        << app.previewLog().toStdString();

    // A folder that does not exist yet lists as empty, so polling can begin before the app has
    // created it. Expecting exactly one file relies on a HOME without earlier captures.
    const auto captures = [](const char* folder) {
        return QDir(qEnvironmentVariable("HOME") + QLatin1Char('/') + QLatin1String(folder) +
                    QStringLiteral("/Qorvi眼镜"))
            .entryList(QDir::Files);
    };
    QProcess second;
    second.setProcessEnvironment(environment);
    QElapsedTimer timer;
    timer.start();
    second.start(TestSupport::binFolder() + QStringLiteral("/vistrel"),
                 {QStringLiteral("--screenshot")});
    ASSERT_TRUE(second.waitForFinished(30'000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    std::printf("screenshot_second_start_ms=%lld\n", static_cast<long long>(timer.elapsed()));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return captures("Pictures").size() == 1; }, 20s));

    // Calls the app's standard D-Bus action method with no parameters ([]) and no platform data
    // ({}). True means the call was answered in time without an error, so the callers check the
    // action's effect for themselves.
    const auto activate = [&](const QString& action) {
        QProcess gdbus;
        gdbus.setProcessEnvironment(environment);
        gdbus.setProcessChannelMode(QProcess::MergedChannels);
        gdbus.start(QStringLiteral("gdbus"),
                    {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                     QStringLiteral("com.qorvi.Vistrel"), QStringLiteral("--object-path"),
                     QStringLiteral("/com/qorvi/Vistrel"), QStringLiteral("--method"),
                     QStringLiteral("org.freedesktop.Application.ActivateAction"), action,
                     QStringLiteral("[]"), QStringLiteral("{}")});
        return gdbus.waitForFinished(30'000) && gdbus.exitCode() == 0;
    };
    ASSERT_TRUE(activate(QStringLiteral("record")));
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return app.previewLog().contains(QStringLiteral(" recording start ")); }, 20s))
        << app.previewLog().toStdString();
    // The same action toggles: the first call starts the recording and this one stops it. Waiting
    // for the start in the log keeps the second call from arriving before there is a recording to
    // stop. The video is then awaited in its folder.
    ASSERT_TRUE(activate(QStringLiteral("record")));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return captures("Videos").size() == 1; }, 30s))
        << app.previewLog().toStdString();

    // The app ends before the simulator and the bus, so both are still there while it shuts down.
    // Exit code 0 shows that it handled the signal.
    ASSERT_TRUE(app.signal(SIGTERM));
    ASSERT_TRUE(app.process.waitForFinished(30'000));
    EXPECT_EQ(app.process.exitCode(), 0);
    simulator.stop();
    bus.terminate();
    bus.waitForFinished();
}
