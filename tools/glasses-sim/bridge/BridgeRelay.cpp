/*
 * Copies bytes between the desktop's socket and a new connection to the daemon until both have
 * ended. Socket signals drive it: arriving bytes, and room freed by writes, call pump() for the
 * matching direction. An end on one side goes through sourceEnded(), which flushes to the other
 * side, and endIfDone() reports the first reason once both sockets are unconnected. The ended flag
 * keeps the several ending paths from reporting twice.
 */
#include "bridge/BridgeRelay.h"

#include <QHostAddress>
#include <QSslSocket>
#include <QTimer>

namespace {

constexpr qint64 chunkBytes = 64 * 1024;
constexpr qint64 writeBound = 1024 * 1024;
constexpr qint64 readBufferBytes = 256 * 1024;

// A TLS socket holds unsent bytes in two places, those not yet encrypted and those encrypted but
// not yet sent; both count against the bound.
qint64 unsent(QTcpSocket* socket) {
    const auto* secure = qobject_cast<QSslSocket*>(socket);
    return socket->bytesToWrite() + (secure ? secure->encryptedBytesToWrite() : 0);
}

} // namespace

BridgeRelay::BridgeRelay(QTcpSocket* desktopSocket, quint16 daemonPort,
                         std::function<void(QString)> closedHandler, QObject* parent)
    : QObject(parent), desktop(desktopSocket), daemon(new QTcpSocket(this)),
      closed(std::move(closedHandler)) {
    desktop->setParent(this);
    // Like a well-made bridge app: every write goes out at once, never held back by Nagle's
    // algorithm waiting for the peer's delayed acknowledgement.
    desktop->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Bounded read buffers let TCP itself push back on a sender we are not reading from.
    desktop->setReadBufferSize(readBufferBytes);
    daemon->setReadBufferSize(readBufferBytes);

    connect(desktop, &QTcpSocket::readyRead, this, [this] { pump(desktop, daemon); });
    connect(daemon, &QTcpSocket::readyRead, this, [this] { pump(daemon, desktop); });
    // Bytes written to one side make room there, so the opposite source is read again; without
    // this a pump stopped at the bound might not resume.
    connect(desktop, &QTcpSocket::bytesWritten, this, [this] { pump(daemon, desktop); });
    connect(daemon, &QTcpSocket::bytesWritten, this, [this] { pump(desktop, daemon); });
    if (auto* secure = qobject_cast<QSslSocket*>(desktop.data())) {
        connect(secure, &QSslSocket::encryptedBytesWritten, this,
                [this] { pump(daemon, desktop); });
    }
    connect(daemon, &QTcpSocket::connected, this, [this] {
        daemon->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Bytes the desktop sent before this were left in its socket, as pump() needs a connected
        // target.
        pump(desktop, daemon);
    });
    connect(desktop, &QTcpSocket::disconnected, this,
            [this] { sourceEnded(desktop, daemon, QStringLiteral("desktop_closed")); });
    connect(daemon, &QTcpSocket::disconnected, this,
            [this] { sourceEnded(daemon, desktop, QStringLiteral("daemon_closed")); });
    connect(daemon, &QTcpSocket::errorOccurred, this, [this] {
        if (daemon->state() == QAbstractSocket::UnconnectedState) {
            // Never connected: there is no daemon to relay to.
            firstReason = QStringLiteral("daemon_unreachable");
            desktop->abort();
            endIfDone(QStringLiteral("daemon_unreachable"));
        }
    });
    daemon->connectToHost(QHostAddress::LocalHost, daemonPort);
}

void BridgeRelay::hold(std::chrono::milliseconds duration) {
    held = true;
    QTimer::singleShot(duration, this, [this] {
        held = false;
        pump(daemon, desktop);
    });
}

void BridgeRelay::drop() {
    if (!firstReason.isEmpty()) {
        return; // already ending by itself
    }
    // Set before the aborts: they emit disconnected, and sourceEnded() would otherwise record
    // desktop_closed.
    firstReason = QStringLiteral("drop");
    desktop->abort();
    daemon->abort();
    endIfDone(QStringLiteral("drop"));
}

void BridgeRelay::pump(QTcpSocket* source, QTcpSocket* target) {
    if (ended || target->state() != QAbstractSocket::ConnectedState || (held && source == daemon)) {
        return;
    }
    // The bound is tested before each chunk of up to 64 KiB, so the target can pass 1 MiB by about
    // one chunk.
    while (source->bytesAvailable() > 0 && unsent(target) < writeBound) {
        target->write(source->read(chunkBytes));
    }
}

void BridgeRelay::sourceEnded(QTcpSocket* source, QTcpSocket* target, const QString& reason) {
    if (firstReason.isEmpty()) {
        firstReason = reason;
    }
    // What the closed side sent before its end still reaches the other side, then that closes.
    if (target->state() == QAbstractSocket::ConnectedState) {
        // Ignores the bound and a hold, since no later signal would move the source's last bytes;
        // disconnectFromHost() closes after pending writes are sent.
        target->write(source->readAll());
        target->disconnectFromHost();
    } else if (target->state() != QAbstractSocket::ClosingState) {
        target->abort();
    }
    endIfDone(reason);
}

void BridgeRelay::endIfDone(const QString& reason) {
    if (firstReason.isEmpty()) {
        firstReason = reason;
    }
    if (ended || desktop->state() != QAbstractSocket::UnconnectedState ||
        daemon->state() != QAbstractSocket::UnconnectedState) {
        return;
    }
    ended = true;
    closed(firstReason);
    // Deferred, since this can run inside a signal of a child socket.
    deleteLater();
}
