/*
 * Carries bytes between one adb stream and a local socket, slowing each direction to the pace of
 * its receiver. open() starts the connection and the socket's signals drive the rest: once
 * connected, the stream is accepted and relay() sends socket data whenever the stream is idle.
 * Host data goes the other way through received(), which holds back its acknowledgement while the
 * socket's backlog is large.
 */
#include "adb/LocalAbstractStream.h"

#include "adb/AdbConnection.h"
#include "adb/AdbDaemon.h"

#include <QJsonObject>
#include <QLocalSocket>

namespace {

// The host's next message waits while this much is still queued for the local socket.
constexpr qint64 writeBacklog = 1024 * 1024;

} // namespace

LocalAbstractStream::LocalAbstractStream(AdbConnection& connection, quint32 localId,
                                         quint32 remoteId, const QString& service)
    : AdbStream(connection, localId, remoteId, service) {}

LocalAbstractStream::~LocalAbstractStream() {
    if (socket && socket->bytesToWrite() > 0) {
        // The host's last bytes still reach the socket before it closes.
        socket->disconnect(this);
        // Without a parent the socket outlives this stream and deletes itself. The handlers are
        // connected before the close starts, since it may finish at once.
        socket->setParent(nullptr);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::errorOccurred, socket, &QObject::deleteLater);
        socket->disconnectFromServer();
    }
}

void LocalAbstractStream::open() {
    const QString name = service.mid(service.indexOf(QLatin1Char(':')) + 1);
    const auto path = connection.daemon.options().sandbox.socketPath(name);
    if (!path) {
        refuse();
        return;
    }
    socket = new QLocalSocket(this);
    connect(socket, &QLocalSocket::connected, this, [this] { connected(); });
    connect(socket, &QLocalSocket::errorOccurred, this, [this] {
        // Only an open still waiting for its answer can be refused; after accept() this handler
        // does nothing.
        if (!relaying) {
            refuse();
        }
    });
    connect(socket, &QLocalSocket::readyRead, this, [this] { relay(); });
    connect(socket, &QLocalSocket::bytesWritten, this, [this] { socketWritten(); });
    connect(socket, &QLocalSocket::disconnected, this, [this] {
        socketClosed = true;
        relay();
    });
    socket->connectToServer(*path);
}

void LocalAbstractStream::received(const QByteArray& data) {
    socket->write(data);
    if (socket->bytesToWrite() < writeBacklog) {
        acknowledge();
    } else {
        acknowledgementHeld = true;
    }
}

void LocalAbstractStream::connected() {
    relaying = true;
    accept();
    relay();
}

void LocalAbstractStream::drained() {
    relay();
}

// The socket's next bytes go out once the host has taken the previous ones.
void LocalAbstractStream::relay() {
    if (!relaying || !idle()) {
        return;
    }
    // Buffered bytes go first, so finish() comes only after a closed socket has been read empty.
    // Each call sends at most one payload, and drained() leads back here for the next.
    if (socket->bytesAvailable() > 0) {
        send(socket->read(connection.payloadLimit()));
    } else if (socketClosed) {
        finish();
    }
}

void LocalAbstractStream::socketWritten() {
    if (acknowledgementHeld && socket->bytesToWrite() < writeBacklog) {
        acknowledgementHeld = false;
        acknowledge();
    }
}
