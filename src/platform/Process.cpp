#include "platform/Process.h"

#include <QProcess>

namespace Process {

Result run(const QString& executable, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProgram(executable);
    process.setArguments(arguments);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        return {-1, process.errorString()};
    }
    QByteArray bytes;
    while (process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(-1);
        bytes += process.readAll();
    }
    process.waitForFinished(-1);
    bytes += process.readAll();
    const int status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return {status, QString::fromUtf8(bytes).trimmed()};
}

} // namespace Process
