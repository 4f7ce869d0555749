#include "transfer/PackageInstall.h"

#include "transfer/AdbFailure.h"
#include "transfer/StoppableRun.h"

namespace PackageInstall {

TransferOutcome run(const QString& adb, const QString& target, const QString& path,
                    const std::atomic<bool>& stop) {
    // No deadline: a large package over the phone's Wi-Fi takes as long as it takes, and
    // ending the session stops it.
    const StoppableRun::Result result = StoppableRun::run(
        adb, {QStringLiteral("-s"), target, QStringLiteral("install"), QStringLiteral("-r"), path},
        QDeadlineTimer(QDeadlineTimer::Forever), stop);
    if (result.stopped) {
        return TransferOutcome::cutShort();
    }
    return outcome(result.status, result.output);
}

TransferOutcome outcome(int status, const QString& output) {
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        if (status == 0 && line.trimmed() == QLatin1String("Success")) {
            return TransferOutcome::success(QString());
        }
    }
    // "adb: failed to install PATH: Failure [INSTALL_...]": the package manager's part.
    for (const QString& line : lines) {
        const qsizetype failure = line.indexOf(QLatin1String("Failure ["));
        if (failure >= 0) {
            return TransferOutcome::failure(line.mid(failure).trimmed());
        }
    }
    return TransferOutcome::failure(AdbFailure::reason(status, output));
}

} // namespace PackageInstall
