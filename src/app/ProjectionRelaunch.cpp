/*
 * Starts the executable again with the same arguments. On Unix the process replaces itself through
 * execv and comes back only with an error text; elsewhere a second process is started and none
 * tells the caller to exit.
 */
#include "app/ProjectionRelaunch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace ProjectionRelaunch {

#ifdef Q_OS_UNIX

std::optional<QString> replaceProcess() {
    const QByteArray program = QFile::encodeName(QCoreApplication::applicationFilePath());
    std::vector<QByteArray> arguments{program};
    for (const QString& argument : QCoreApplication::arguments().mid(1)) {
        arguments.push_back(argument.toLocal8Bit());
    }
    // argv points into the byte arrays, so they are all in place before the first pointer is taken
    // and stay alive up to execv.
    std::vector<char*> argv;
    for (QByteArray& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // The new image starts with the standard streams only: whatever this one opened without
    // close-on-exec (sockets of libraries among them) must not outlive it.
    const QStringList open = QDir(QStringLiteral("/dev/fd"))
                                 .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    // Descriptors above 2 are marked rather than closed, so this process can go on using them if
    // execv fails.
    for (const QString& entry : open) {
        bool number = false;
        const int descriptor = entry.toInt(&number);
        if (number && descriptor > STDERR_FILENO) {
            ::fcntl(descriptor, F_SETFD, ::fcntl(descriptor, F_GETFD) | FD_CLOEXEC);
        }
    }
    // execv drops the stdio buffers without writing them out.
    std::fflush(nullptr);
    ::execv(program.constData(), argv.data());
    // Reached only when execv failed, since on success it does not return.
    return QString::fromLocal8Bit(std::strerror(errno));
}

#else

std::optional<QString> replaceProcess() {
    if (!QProcess::startDetached(QCoreApplication::applicationFilePath(),
                                 QCoreApplication::arguments().mid(1))) {
        return QStringLiteral("the new start did not run");
    }
    return std::nullopt;
}

#endif

} // namespace ProjectionRelaunch
