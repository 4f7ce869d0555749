// Entry point of every test executable: isolates the process, makes the Qt application, runs
// the tests, then stops the adb server this process may have started and removes its files.
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/prctl.h>

namespace {

// Test discovery only lists the tests; it needs no display.
bool listingOnly(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--gtest_list_tests") {
            return true;
        }
    }
    return false;
}

// Starts Xvfb on a free display and points $DISPLAY at it; keeps the shared display when Xvfb
// cannot be had.
void startPrivateDisplay(QProcess& display) {
    // A test process that crashes never reaches its own teardown: the display ends with it.
    display.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    display.start(QStringLiteral("Xvfb"),
                  {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                   QStringLiteral("0"), QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"),
                   QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!display.waitForStarted(10'000)) {
        return;
    }
    // Xvfb writes the display's number once it accepts clients.
    while (!display.canReadLine() && display.waitForReadyRead(30'000)) {
    }
    const QByteArray number = display.readLine().trimmed();
    if (number.isEmpty()) {
        display.kill();
        display.waitForFinished();
        return;
    }
    qputenv("DISPLAY", ":" + number);
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/vistrel-test-XXXXXX"));
    const QString root = scratch.path();
    for (const char* sub : {"home", "tmp", "config", "runtime", "data", "cache"}) {
        QDir(root).mkpath(QString::fromLatin1(sub));
    }
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const auto set = [&](const char* name, const QString& value) { qputenv(name, value.toUtf8()); };
    set("VISTREL_TEST_SCRATCH", root);
    set("HOME", root + QStringLiteral("/home"));
    set("TMPDIR", root + QStringLiteral("/tmp"));
    set("XDG_CONFIG_HOME", root + QStringLiteral("/config"));
    set("XDG_RUNTIME_DIR", root + QStringLiteral("/runtime"));
    set("XDG_DATA_HOME", root + QStringLiteral("/data"));
    set("XDG_CACHE_HOME", root + QStringLiteral("/cache"));
    // Where the build staged the resources and the executables, unless the caller says otherwise.
    if (qEnvironmentVariableIsEmpty("VISTREL_RESOURCES")) {
        set("VISTREL_RESOURCES", QStringLiteral(VISTREL_TEST_RESOURCES));
    }
    if (qEnvironmentVariableIsEmpty("VISTREL_BIN")) {
        set("VISTREL_BIN", QStringLiteral(VISTREL_TEST_BIN));
    }
#ifdef VISTREL_TEST_PLATFORM
    // Without a display server, so the platform cannot borrow one (offscreen makes GL with GLX
    // when $DISPLAY is set).
    set("QT_QPA_PLATFORM", QStringLiteral(VISTREL_TEST_PLATFORM));
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
#endif
    // Tests that need a session bus start their own; without one, D-Bus must not autolaunch a bus
    // for this process (Qt's accessibility reaches for it), which would outlive it.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        set("DBUS_SESSION_BUS_ADDRESS", QStringLiteral("disabled:"));
    }
    // The app checks for updates at launch: never at the real release site, and a closed
    // loopback port answers at once. Update tests point it at their own server.
    if (qEnvironmentVariableIsEmpty("VISTREL_UPDATE_URL")) {
        set("VISTREL_UPDATE_URL",
            QStringLiteral("https://127.0.0.1:%1").arg(TestSupport::freeLoopbackPort()));
    }
    // A display server of this process's own: windows of tests running beside it would otherwise
    // share one screen, where a screenshot of an obscured window shows the window above it.
    QProcess display;
    if (!qEnvironmentVariableIsEmpty("DISPLAY") && !listingOnly(argc, argv)) {
        startPrivateDisplay(display);
    }
    if (qEnvironmentVariableIsEmpty("ANDROID_ADB_SERVER_PORT")) {
        set("ANDROID_ADB_SERVER_PORT", QString::number(TestSupport::freeLoopbackPort()));
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        set("QT_QPA_PLATFORM", QStringLiteral("offscreen"));
    }

    int result = 0;
    {
        QApplication application(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
        // As in the app: a background adb run may still ask the main thread whether its
        // session is current, so keep answering until the pool is done.
        while (!QThreadPool::globalInstance()->waitForDone(10)) {
            QCoreApplication::processEvents();
        }
    }

    // Only a server this process started listens on its private port.
    QProcess killServer;
    killServer.start(QStringLiteral("adb"), {QStringLiteral("kill-server")});
    killServer.waitForFinished(10'000);
    // The display goes last, once nothing of this process draws on it.
    if (display.state() != QProcess::NotRunning) {
        display.terminate();
        display.waitForFinished(10'000);
    }
    return result;
}
