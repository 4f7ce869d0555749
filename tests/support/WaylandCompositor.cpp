/*
 * Runs Weston as a child process under a socket name fixed at construction, so the name and the
 * log path can be used before the start. start() returns true only after a probe connection was
 * accepted. stop() is the orderly end whose result a test can check, while the destructor simply
 * kills what still runs.
 */
#include "support/WaylandCompositor.h"

#include "support/TestSupport.h"

#include <QLocalSocket>
#include <QUuid>
#include <csignal>
#include <sys/prctl.h>

using namespace std::chrono_literals;

// socketName is declared before logPath in the class and so is initialised first, which logPath
// relies on.
WaylandCompositor::WaylandCompositor()
    : socketName(QStringLiteral("vistrel-wayland-") +
                 QUuid::createUuid().toString(QUuid::Id128).left(12)),
      logPath(TestSupport::scratchFolder() + QLatin1Char('/') + socketName +
              QStringLiteral(".log")) {}

WaylandCompositor::~WaylandCompositor() {
    if (running()) {
        process.kill();
        process.waitForFinished();
    }
}

QString WaylandCompositor::socketPath() const {
    // Weston places its socket by the same variable, inherited at its start, so XDG_RUNTIME_DIR
    // must not change afterwards.
    return qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + socketName;
}

bool WaylandCompositor::start(std::chrono::milliseconds timeout) {
    // A test process that crashes never reaches its own teardown: the compositor ends with it.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    // Without a config file the user's own settings have no influence, and an idle time of 0 keeps
    // the display from going idle during long tests.
    process.start(QStringLiteral("weston"),
                  {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--use-pixman"),
                   QStringLiteral("--socket=") + socketName, QStringLiteral("--no-config"),
                   QStringLiteral("--idle-time=0"), QStringLiteral("--width=1920"),
                   QStringLiteral("--height=1080"), QStringLiteral("--log=") + logPath});
    if (!process.waitForStarted()) {
        return false;
    }
    // The socket file appears before the compositor listens on it: connect to be sure.
    return TestSupport::waitUntil(
               [&] {
                   // An ended compositor stops the wait at once; the running() after the wait
                   // turns this into false.
                   if (!running()) {
                       return true;
                   }
                   QLocalSocket probe;
                   probe.connectToServer(socketPath());
                   const bool accepted = probe.waitForConnected(200);
                   probe.abort();
                   return accepted;
               },
               timeout) &&
           running();
}

bool WaylandCompositor::stop() {
    // One that ended earlier gets no signal, and its own exit decides the result.
    TestSupport::signal(process.processId(), SIGTERM);
    return TestSupport::waitUntil([&] { return !running(); }, 15s) &&
           process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString WaylandCompositor::log() const {
    return TestSupport::readText(logPath);
}
