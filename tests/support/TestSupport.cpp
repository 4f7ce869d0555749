/*
 * Waits for conditions, runs programs, and reads files and /proc for the tests, keeping no state
 * of its own between calls. waitUntil() carries the waiting: adbOnlineFailure() asks adb again and
 * again through it. Text helpers such as readText() and run() give an empty text on failure
 * instead of an error, so a caller cannot tell an unreadable file from an empty one.
 */
#include "support/TestSupport.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <unistd.h>

namespace TestSupport {

// The predicate is asked before the clock is read, so it runs at least once even with a timeout of
// 0, and one that blocks stretches the wait. Events handled in between may run other slots of this
// thread.
bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    // A thread that Qt did not start has no event loop to wait in: it only looks again.
    const bool looping = QAbstractEventDispatcher::instance() != nullptr;
    QTimer lookAgain;
    if (looping) {
        // WaitForMoreEvents sleeps until something arrives. This timer fires every 2 ms, so the
        // predicate and the time limit are looked at even when nothing else happens.
        lookAgain.start(2);
    }
    while (!predicate()) {
        if (timer.elapsed() > timeout.count()) {
            return false;
        }
        if (looping) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        } else {
            QThread::msleep(2);
        }
    }
    return true;
}

QString randomLoopbackAddress() {
    auto* random = QRandomGenerator::global();
    // bounded() leaves out its upper end: the parts run from 1 to 254, 0 to 255 and 2 to 254, so
    // the lowest address is 127.1.0.2.
    return QStringLiteral("127.%1.%2.%3")
        .arg(random->bounded(1, 255))
        .arg(random->bounded(0, 256))
        .arg(random->bounded(2, 255));
}

quint16 freeLoopbackPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    // Port 0 let the system choose. The listener closes on return, which frees the port for the
    // caller but does not reserve it.
    return server.serverPort();
}

QString scratchFolder() {
    return qEnvironmentVariable("VISTREL_TEST_SCRATCH");
}

QString binFolder() {
    const QString fromEnvironment = qEnvironmentVariable("VISTREL_BIN");
    // Qt knows the executable's folder only once the application object exists, so the fallback
    // needs one.
    return fromEnvironment.isEmpty() ? QCoreApplication::applicationDirPath() : fromEnvironment;
}

QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    // A program still running after this is killed when `process` goes out of scope.
    process.waitForFinished(30'000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

std::vector<QJsonObject> eventsNamed(const QString& path, const QString& name) {
    std::vector<QJsonObject> events;
    for (const QString& line : readText(path).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // A line that does not parse, such as one only half written so far, gives an empty object
        // whose event name is empty, so it does not match a real name.
        const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
        if (event.value(QStringLiteral("event")).toString() == name) {
            events.push_back(event);
        }
    }
    return events;
}

bool writeStandIn(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("stand-in") > 0;
}

QString adb(const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("adb"), arguments);
    process.waitForFinished(60'000);
    return QString::fromUtf8(process.readAll()).trimmed();
}

std::optional<QString> adbOnlineFailure(const QString& target, std::chrono::milliseconds timeout) {
    QString connected = adb({QStringLiteral("connect"), target});
    QString state;
    QElapsedTimer sinceConnect;
    sinceConnect.start();
    // get-state alone decides; what connect said is kept for the failure text.
    const bool online = waitUntil(
        [&] {
            state = adb({QStringLiteral("-s"), target, QStringLiteral("get-state")});
            if (state == QLatin1String("device")) {
                return true;
            }
            // Connecting again to a target adb already has only says so.
            if (sinceConnect.elapsed() > 1000) {
                connected = adb({QStringLiteral("connect"), target});
                sinceConnect.restart();
            }
            return false;
        },
        timeout);
    if (online) {
        return std::nullopt;
    }
    // Passing both texts to one arg() call fills the places in a single pass, so a "%2" inside
    // adb's answer stays as it is.
    return QStringLiteral("connect said \"%1\", get-state said \"%2\"").arg(connected, state);
}

std::vector<ChildProcess> childProcesses() {
    std::vector<ChildProcess> found;
    const qint64 self = ::getpid();
    for (const QString& entry :
         QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs)) {
        // "pid (comm) state ppid …": comm may hold blanks, so read after its closing parenthesis.
        const QString stat = readText(QStringLiteral("/proc/%1/stat").arg(entry));
        // For "42 (a b) S 7 1" the text after the last parenthesis and its blank is "S 7 1":
        // fields[0] is the state, fields[1] the parent's id, 7.
        const QStringList fields =
            stat.mid(stat.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
        // A process that ended since the listing has no stat to read; its empty text splits into
        // one field and is skipped here.
        if (fields.size() < 2 || fields[1].toLongLong() != self) {
            continue;
        }
        QString commandLine = readText(QStringLiteral("/proc/%1/cmdline").arg(entry));
        // The kernel separates the arguments with zero characters; blanks make them searchable as
        // one text. A zombie's command line is empty.
        commandLine.replace(QChar(0), QLatin1Char(' '));
        found.push_back(
            {entry.toLongLong(), fields[0] == QLatin1String("Z"), commandLine.trimmed()});
    }
    return found;
}

bool signal(qint64 processId, int number) {
    // Negative ids address process groups as well, so only positive ones pass.
    return processId > 0 && ::kill(static_cast<pid_t>(processId), number) == 0;
}

} // namespace TestSupport
