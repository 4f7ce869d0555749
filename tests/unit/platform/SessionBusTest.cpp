#include "platform/SessionBus.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A listening Unix socket at `path`, like a bus's; closed with the returned descriptor.
int listenAt(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    std::copy(bytes.begin(), bytes.end(), address.sun_path);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// The user session's bus is found where libdbus itself would look, with its address escaped so
// that it connects; anything else there is no bus, and no bus means "disabled:".
TEST(SessionBus, NamesTheRuntimeFoldersBusOnlyWhenOneOfOursListensThere) {
    const QString root = TestSupport::scratchFolder() + QStringLiteral("/session bus");
    const auto folder = [&](const char* name) {
        const QString path = root + QLatin1Char('/') + QLatin1String(name);
        EXPECT_TRUE(QDir().mkpath(path));
        return path;
    };

    // A real bus in a folder whose name needs escaping ("~" and the blank).
    const QString ours = folder("ours~1");
    QProcess bus;
    bus.start(
        QStringLiteral("dbus-daemon"),
        {QStringLiteral("--session"), QStringLiteral("--nofork"),
         QStringLiteral("--print-address=1"),
         QStringLiteral("--address=unix:path=") +
             QString::fromLatin1(
                 QFile::encodeName(ours + QStringLiteral("/bus")).toPercentEncoding("/", "~"))});
    ASSERT_TRUE(bus.waitForStarted());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return bus.canReadLine(); }));

    const QString file = folder("file");
    QFile plain(file + QStringLiteral("/bus"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();

    const QString foreign = folder("foreign");
    const int foreignSocket = listenAt(foreign + QStringLiteral("/bus"));
    ASSERT_GE(foreignSocket, 0);
    const bool canGiveAway =
        ::geteuid() == 0 &&
        ::chown(QFile::encodeName(foreign + QStringLiteral("/bus")), 65534, 65534) == 0;

    struct Case {
        QString runtime;
        bool found;
    };
    std::vector<Case> cases = {
        {ours, true},
        {file, false}, // a file, not a socket
        {folder("empty"), false},
        {QString(), false}, // no runtime folder at all
    };
    if (canGiveAway) {
        cases.push_back({foreign, false}); // another user's socket
    }
    for (const Case& c : cases) {
        const QString address = SessionBus::addressFor(c.runtime);
        if (!c.found) {
            EXPECT_EQ(address, QStringLiteral("disabled:")) << c.runtime.toStdString();
            continue;
        }
        const QDBusConnection connection =
            QDBusConnection::connectToBus(address, QStringLiteral("session-bus-test"));
        EXPECT_TRUE(connection.isConnected())
            << address.toStdString() << ": " << connection.lastError().message().toStdString();
        QDBusConnection::disconnectFromBus(QStringLiteral("session-bus-test"));
    }
    ::close(foreignSocket);
    bus.terminate();
    bus.waitForFinished();
}
