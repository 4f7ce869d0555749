#include "immersive/GlassesShell.h"

#include <QProcess>

namespace {

constexpr int readDeadlineMilliseconds = 1500;

} // namespace

QString readGlassesShell(const QString& adb, const QString& target, const QString& command) {
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(adb, {QStringLiteral("-s"), target, QStringLiteral("shell"), command});
    if (!process.waitForStarted()) {
        return {};
    }
    // The deadline stands in for a watchdog: a hung shell is killed, its output is not used.
    if (!process.waitForFinished(readDeadlineMilliseconds)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}
