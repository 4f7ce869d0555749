/*
 * Runs the simulator as a child process whose files all lie under one folder, which start()
 * records and the path getters build on, so start() has to come first. Readiness, pairing text and
 * events arrive through files there. Standard output is gathered on request, and standard error
 * goes straight to the test's own.
 */
#include "support/SimulatorProcess.h"

#include "support/TestSupport.h"

#include <QFile>
#include <csignal>

using namespace std::chrono_literals;

SimulatorProcess::~SimulatorProcess() {
    if (running()) {
        stop();
    }
}

bool SimulatorProcess::start(const QString& folder, const QStringList& arguments,
                             const QString& phone) {
    out = folder;
    const QStringList own{QStringLiteral("--phone"),
                          phone.isEmpty() ? TestSupport::randomLoopbackAddress() : phone,
                          QStringLiteral("--out"), out};
    const QString program = TestSupport::binFolder() + QStringLiteral("/vistrel-glasses-sim");
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (launcher.isEmpty()) {
        process.start(program, own + arguments);
    } else {
        // With the launcher "ip netns exec NAME" the program started is ip, and netns, exec, NAME,
        // the simulator's path and the simulator's arguments follow in that order.
        process.start(launcher.first(), launcher.mid(1) + QStringList{program} + own + arguments);
    }
    // A simulator that cannot start (a port taken) ends at once.
    return process.waitForStarted() &&
           TestSupport::waitUntil(
               [&] { return QFile::exists(out + QStringLiteral("/ready")) || !running(); }, 30s) &&
           running();
}

bool SimulatorProcess::stop() {
    if (!running()) {
        // An exit code other than 0 still counts as a normal exit; a crash gives false.
        return process.exitStatus() == QProcess::NormalExit;
    }
    // A stopped process keeps SIGTERM pending until it is continued; without this the wait below
    // would run out and end in a kill.
    signal(SIGCONT);
    process.terminate();
    if (process.waitForFinished(10'000)) {
        return process.exitStatus() == QProcess::NormalExit;
    }
    process.kill();
    process.waitForFinished();
    return false;
}

QString SimulatorProcess::pairingText() const {
    return TestSupport::readText(out + QStringLiteral("/pairing.txt"));
}

QString SimulatorProcess::events() const {
    return TestSupport::readText(eventsPath());
}

QString SimulatorProcess::output() {
    // Reading empties the process's buffer, so the text is kept in `printed` for later calls.
    printed += QString::fromUtf8(process.readAllStandardOutput());
    return printed;
}

bool SimulatorProcess::signal(int number) const {
    return TestSupport::signal(process.processId(), number);
}

void SimulatorProcess::write(const QByteArray& lines) {
    process.write(lines);
    process.waitForBytesWritten(5000);
}
