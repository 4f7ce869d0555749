/*
 * Runs a child process synchronously under a single deadline that covers both launch and
 * execution. Status is the exit code after a normal exit and -1 otherwise.
 */
#include "platform/Process.h"

#include <QDeadlineTimer>
#include <QProcess>

namespace Process {

Result run(const QString& executable, const QStringList& arguments,
           std::chrono::milliseconds deadline) {
    const QDeadlineTimer timer(deadline);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProgram(executable);
    process.setArguments(arguments);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(int(timer.remainingTime()))) {
        process.kill();
        process.waitForFinished(-1);
        return {-1, process.errorString(), timer.hasExpired()};
    }
    QByteArray bytes;
    while (process.state() != QProcess::NotRunning && !timer.hasExpired()) {
        // Wakes on output, exit or the deadline; the loop then checks which it was.
        process.waitForReadyRead(int(qMax<qint64>(1, timer.remainingTime())));
        bytes += process.readAll();
    }
    if (process.state() != QProcess::NotRunning) {
        // SIGKILL cannot be refused; the wait reaps the child so none is left behind.
        process.kill();
        process.waitForFinished(-1);
        bytes += process.readAll();
        return {-1, QString::fromUtf8(bytes).trimmed(), true};
    }
    process.waitForFinished(-1);
    // Collects output that arrived between the last read and the exit.
    bytes += process.readAll();
    // After a crash the exit code is meaningless, so -1 replaces it.
    const int status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return {status, QString::fromUtf8(bytes).trimmed()};
}

} // namespace Process
