#include "transfer/StoppableRun.h"

#include <QProcess>
#include <algorithm>

namespace StoppableRun {

namespace {

// How often a blocked wait wakes to look at `stop`: QProcess may only be touched on the thread
// that started it, so the request cannot reach it any other way.
constexpr qint64 pollMilliseconds = 50;

int nextWait(const QDeadlineTimer& deadline) {
    return int(deadline.isForever()
                   ? pollMilliseconds
                   : std::clamp<qint64>(deadline.remainingTime(), 1, pollMilliseconds));
}

} // namespace

Result run(const QString& executable, const QStringList& arguments, QDeadlineTimer deadline,
           const std::atomic<bool>& stop) {
    Result result;
    if (stop.load()) {
        result.stopped = true;
        return result;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(executable, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        result.output = process.errorString();
        return result;
    }
    QByteArray bytes;
    while (process.state() != QProcess::NotRunning) {
        if (stop.load() || deadline.hasExpired()) {
            // SIGKILL cannot be refused; the wait reaps the child so none is left behind.
            process.kill();
            process.waitForFinished(-1);
            result.stopped = stop.load();
            result.timedOut = !result.stopped;
            break;
        }
        process.waitForReadyRead(nextWait(deadline));
        bytes += process.readAll();
    }
    bytes += process.readAll();
    result.output = QString::fromUtf8(bytes).trimmed();
    if (!result.stopped && !result.timedOut) {
        result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    return result;
}

} // namespace StoppableRun
