#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QThread>
#include <csignal>

namespace TestSupport {

bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > timeout.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

QString randomLoopbackAddress() {
    auto* random = QRandomGenerator::global();
    return QStringLiteral("127.%1.%2.%3")
        .arg(random->bounded(1, 255))
        .arg(random->bounded(0, 256))
        .arg(random->bounded(2, 255));
}

quint16 freeLoopbackPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

QString scratchFolder() {
    return qEnvironmentVariable("VISTREL_TEST_SCRATCH");
}

QString binFolder() {
    const QString fromEnvironment = qEnvironmentVariable("VISTREL_BIN");
    return fromEnvironment.isEmpty() ? QCoreApplication::applicationDirPath() : fromEnvironment;
}

QString adb(const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("adb"), arguments);
    process.waitForFinished(60'000);
    return QString::fromUtf8(process.readAll()).trimmed();
}

bool signal(qint64 processId, int number) {
    return processId > 0 && ::kill(static_cast<pid_t>(processId), number) == 0;
}

} // namespace TestSupport
