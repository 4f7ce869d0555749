#include "platform/SessionBus.h"

#include <QByteArray>
#include <QtGlobal>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace SessionBus {

namespace {

constexpr char variable[] = "DBUS_SESSION_BUS_ADDRESS";

} // namespace

QString addressFor(const QString& runtimeFolder) {
#if defined(Q_OS_UNIX)
    if (!runtimeFolder.isEmpty()) {
        const QByteArray path = runtimeFolder.toLocal8Bit() + "/bus";
        struct stat info {};
        // Another user's socket would be a bus this process must not trust.
        if (::stat(path.constData(), &info) == 0 && S_ISSOCK(info.st_mode) &&
            info.st_uid == ::getuid()) {
            // Address values keep [-0-9A-Za-z_/.\*] and write every other byte as %XX.
            return QString::fromLatin1("unix:path=" + path.toPercentEncoding("/\\*", "~"));
        }
    }
#endif
    return QStringLiteral("disabled:");
}

void settle() {
    if (!qEnvironmentVariableIsEmpty(variable)) {
        return;
    }
    qputenv(variable, addressFor(qEnvironmentVariable("XDG_RUNTIME_DIR")).toLatin1());
}

} // namespace SessionBus
