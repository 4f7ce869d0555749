#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

// Helpers shared by the test executables. Every test process runs isolated (see TestMain.cpp):
// its own HOME, TMPDIR, XDG folders, settings and adb server port.
namespace TestSupport {

// Runs the Qt event loop of the calling thread until the predicate holds or the time runs out.
// An event wakes it at once; what no event announces (a file, another process) is looked at again
// every few milliseconds.
bool waitUntil(const std::function<bool()>& predicate,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A random loopback address 127.a.b.c (never 127.0.0.1), so fixed-port services of parallel
// tests cannot collide.
QString randomLoopbackAddress();

// A TCP port on 127.0.0.1 that nothing listens on right now.
quint16 freeLoopbackPort();

// The folder this test process may write to; removed at exit.
QString scratchFolder();

// The built executables (build/bin) and the staged resources.
QString binFolder();

// The text of a file; empty when it cannot be read.
QString readText(const QString& path);

// Runs a program to its end (30 s at the most): its standard output, trimmed.
QString run(const QString& program, const QStringList& arguments);

// The events named `name` of a simulator's events log (JSON lines), in order.
std::vector<QJsonObject> eventsNamed(const QString& path, const QString& name);

// A stand-in for a server file (the simulated glasses run whatever they are sent).
bool writeStandIn(const QString& path);

// The real adb, run synchronously with this process's isolated server port: merged output, trimmed.
QString adb(const QStringList& arguments);

// Connects adb to `target` and waits until adb has it online; what adb last answered if it never
// did. A connect can fail while the server is still starting, so it is asked again while waiting.
std::optional<QString> adbOnlineFailure(const QString& target, std::chrono::milliseconds timeout);

struct ChildProcess {
    qint64 pid = 0;
    bool zombie = false;
    QString commandLine;
};

// This process's children, read from /proc. Once the process is a child subreaper
// (PR_SET_CHILD_SUBREAPER), what its children leave running when they exit lands here too.
std::vector<ChildProcess> childProcesses();

// Sends a signal to a child process; false once Qt has reaped it. Its id is then 0, and
// kill(0, ...) would signal this whole test run's process group instead.
bool signal(qint64 processId, int number);

} // namespace TestSupport
