// Entry point of every test executable: isolates the process, makes the Qt application, runs
// the tests, then stops the adb server this process may have started and removes its files.
#include "support/IsolatedEnvironment.h"

#include <QApplication>
#include <QProcess>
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
    IsolatedEnvironment isolation;
    const auto set = [&](const char* name, const QString& value) { qputenv(name, value.toUtf8()); };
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
    // A display server of this process's own: windows of tests running beside it would otherwise
    // share one screen, where a screenshot of an obscured window shows the window above it.
    QProcess display;
    if (!qEnvironmentVariableIsEmpty("DISPLAY") && !listingOnly(argc, argv)) {
        startPrivateDisplay(display);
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

    // The display goes once nothing of this process draws on it; the isolation's adb server and
    // folder after it.
    if (display.state() != QProcess::NotRunning) {
        display.terminate();
        display.waitForFinished(10'000);
    }
    return result;
}
