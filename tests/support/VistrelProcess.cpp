/*
 * Starts the app, alone or under the accessibility driver, and follows it from outside. start()
 * and startDriven() both go through launch(), which writes the server file, notes the children
 * already there and composes the environment, so the public settings must be filled in before. The
 * app's doings come back through log files read anew at each look and, when driven, through the
 * driver's output gathered in driverSaid, where ask() finds its answers. After the end,
 * leftBehind() compares the children with those noted at launch.
 */
#include "support/VistrelProcess.h"

#include <algorithm>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>

using namespace std::chrono_literals;

VistrelProcess::VistrelProcess(const QString& folder)
    : program(TestSupport::binFolder() + QStringLiteral("/vistrel")), folder(folder),
      previewLogPath(folder + QStringLiteral("/preview.log")),
      statusLogPath(folder + QStringLiteral("/status.log")),
      serverPath(folder + QStringLiteral("/scrcpy-server")) {
    // The readers below keep to these paths, so a test that points a log variable elsewhere no
    // longer sees that log through them.
    environment.insert(QStringLiteral("VISTREL_PREVIEW_LOG"), previewLogPath);
    environment.insert(QStringLiteral("VISTREL_QA_STATUS_LOG"), statusLogPath);
    environment.insert(QStringLiteral("SCRCPY_SERVER_PATH"), serverPath);
}

VistrelProcess::~VistrelProcess() {
    if (!running()) {
        return;
    }
    // A test that stopped early: end the app the way it ends, so that a driver also ends its
    // accessibility bus and its session bus (killed, it would leave both running); kill only
    // what does not end.
    process.closeWriteChannel();
    if (!process.waitForFinished(15'000)) {
        // Closing the input had no effect for 15 s; SIGTERM gets 5 s more, so the kill comes after
        // about 20 s.
        process.terminate();
        if (!process.waitForFinished(5'000)) {
            process.kill();
            process.waitForFinished();
        }
    }
}

void VistrelProcess::pairWith(const QString& image) {
    environment.insert(QStringLiteral("VISTREL_QA_PAIRING"), image);
}

// The order decides which value wins: this process's variables, then the test's over them, then
// `unset`, so a name both added and unset is left out. The pairing variable is removed before the
// test's values go in, else pairWith() would be undone.
QProcessEnvironment VistrelProcess::launchEnvironment() const {
    QProcessEnvironment launched = QProcessEnvironment::systemEnvironment();
    // The app pairs at launch only where a test names a code (pairWith).
    launched.remove(QStringLiteral("VISTREL_QA_PAIRING"));
    launched.insert(environment);
    for (const QString& name : unset) {
        launched.remove(name);
    }
    return launched;
}

bool VistrelProcess::launch(const QString& command, const QStringList& arguments) {
    if (!unset.contains(QStringLiteral("SCRCPY_SERVER_PATH")) &&
        !TestSupport::writeStandIn(serverPath)) {
        return false;
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Noted just before the start, so any child that appears later counts as left behind,
    // including one the test itself starts after this point.
    before.clear();
    for (const TestSupport::ChildProcess& child : TestSupport::childProcesses()) {
        before.insert(child.pid);
    }
    process.setProcessEnvironment(launchEnvironment());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (launcher.isEmpty()) {
        process.start(command, arguments);
    } else {
        process.start(launcher.first(), launcher.mid(1) + QStringList{command} + arguments);
    }
    return process.waitForStarted();
}

bool VistrelProcess::start(const QStringList& arguments) {
    return launch(program, arguments);
}

bool VistrelProcess::startDriven(const QString& press) {
    // dbus-run-session gives the driver and the app a bus of their own.
    unset << QStringLiteral("DBUS_SESSION_BUS_ADDRESS");
    // Reading empties the process's buffer, so ask() and said() work on this gathered copy. It
    // grows only while events are handled or the process is waited on.
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                     [this] { driverSaid += QString::fromUtf8(process.readAllStandardOutput()); });
    return launch(QStringLiteral("dbus-run-session"),
                  {QStringLiteral("--"), QStringLiteral("/usr/bin/python3"),
                   QStringLiteral(VISTREL_A11Y_DRIVER), press, program});
}

int VistrelProcess::startAgain(const QStringList& arguments) {
    QProcess second;
    second.setProcessEnvironment(launchEnvironment());
    second.start(program, arguments);
    // A second start that crashed or could not run gives -1 too, not only one that took too long.
    return second.waitForFinished(10'000) && second.exitStatus() == QProcess::NormalExit
               ? second.exitCode()
               : -1;
}

bool VistrelProcess::previewShows(const QStringList& lines, std::chrono::milliseconds timeout) {
    return TestSupport::waitUntil(
        [&] {
            // Each line may stand anywhere in the log and in any order. A log not written yet
            // reads as empty, so the wait goes on.
            const QString text = previewLog();
            return std::all_of(lines.begin(), lines.end(),
                               [&](const QString& line) { return text.contains(line); });
        },
        timeout);
}

bool VistrelProcess::firstFrame(std::chrono::milliseconds timeout) {
    // The blanks on both sides keep a longer word containing first_frame from matching.
    return previewShows({QStringLiteral(" first_frame ")}, timeout);
}

QString VistrelProcess::previewLog() const {
    return TestSupport::readText(previewLogPath);
}

QStringList VistrelProcess::statuses() const {
    QStringList texts;
    for (const QString& line :
         TestSupport::readText(statusLogPath).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Only the first blank separates: "ok Phone is paired" gives "Phone is paired".
        texts << line.section(QLatin1Char(' '), 1);
    }
    return texts;
}

QString VistrelProcess::ask(const QString& verb, const QString& name) {
    // Only output from here on may answer, so an earlier answer about the same name is not taken
    // again.
    const qsizetype from = driverSaid.size();
    process.write((verb + QLatin1Char(' ') + name + QLatin1Char('\n')).toUtf8());
    QString answer;
    TestSupport::waitUntil(
        [&] {
            for (const QString& line : driverSaid.mid(from).split(QLatin1Char('\n'))) {
                // For the name "Pair", "press Pair done" is cut after its first blank to "Pair
                // done", which starts with the name. The verb is not compared, and that lets
                // "missing Pair" count as an answer.
                if (!line.startsWith(QStringLiteral("name: ")) &&
                    line.mid(line.indexOf(QLatin1Char(' ')) + 1).startsWith(name)) {
                    answer = line;
                    return true;
                }
            }
            return !running();
        },
        45s);
    return answer;
}

bool VistrelProcess::signal(int number) const {
    return TestSupport::signal(process.processId(), number);
}

bool VistrelProcess::quit(int number, std::chrono::milliseconds timeout) {
    signal(number);
    return TestSupport::waitUntil([&] { return !running(); }, timeout);
}

bool VistrelProcess::release() {
    process.closeWriteChannel();
    // Waiting through waitUntil() keeps events going, so what the driver says while it ends still
    // reaches driverSaid.
    return TestSupport::waitUntil([&] { return !running(); }, 30s) &&
           process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

std::vector<TestSupport::ChildProcess> VistrelProcess::leftBehind() {
    std::vector<TestSupport::ChildProcess> left;
    for (const TestSupport::ChildProcess& child : TestSupport::childProcesses()) {
        // The app's own process must not reach the waitpid() below: QProcess collects its exit
        // status itself.
        if (before.contains(child.pid) || child.pid == process.processId() ||
            child.commandLine.contains(QStringLiteral("fork-server")) ||
            child.commandLine.contains(QStringLiteral("llvm-symbolizer"))) {
            continue;
        }
        // A zombie has already ended, so waitpid() does not block here.
        if (child.zombie) {
            ::waitpid(static_cast<pid_t>(child.pid), nullptr, 0);
        } else {
            left.push_back(child);
        }
    }
    return left;
}
