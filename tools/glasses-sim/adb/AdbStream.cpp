/*
 * Gives every kind of stream the same flow control towards the host. send() queues bytes, flush()
 * puts out one WRTE at a time, and peerAcknowledged() releases the next; ended makes sure that the
 * closing message goes out once.
 */
#include "adb/AdbStream.h"

#include "adb/AdbConnection.h"
#include "adb/AdbDaemon.h"

#include <QJsonObject>

AdbStream::AdbStream(AdbConnection& connection, quint32 localId, quint32 remoteId,
                     const QString& service)
    : localId(localId), remoteId(remoteId), service(service), connection(connection) {}

void AdbStream::peerAcknowledged() {
    inFlight = false;
    flush();
}

void AdbStream::accept() {
    logOpen(true);
    connection.send(AdbMessage::OKAY, localId, remoteId);
}

void AdbStream::refuse() {
    if (ended) {
        return;
    }
    ended = true;
    logOpen(false);
    // An open that fails is answered with a close that names no local stream.
    connection.send(AdbMessage::CLSE, 0, remoteId);
    connection.streamEnded(localId);
}

void AdbStream::send(const QByteArray& bytes) {
    if (ended || finishing) {
        return;
    }
    pending += bytes;
    flush();
}

void AdbStream::finish() {
    // Bytes queued earlier still go out, while later send() calls are ignored. If a message is
    // still unacknowledged, flush() closes the stream after the last OKAY.
    finishing = true;
    if (idle()) {
        end();
    }
}

void AdbStream::acknowledge() {
    if (!ended) {
        connection.send(AdbMessage::OKAY, localId, remoteId);
    }
}

void AdbStream::logOpen(bool ok) {
    connection.daemon.options().events.write(
        QStringLiteral("stream"),
        {{QStringLiteral("service"), service}, {QStringLiteral("ok"), ok}});
}

void AdbStream::flush() {
    if (ended || inFlight) {
        return;
    }
    if (pending.isEmpty()) {
        if (finishing) {
            end();
        } else {
            drained();
        }
        return;
    }
    // With 600000 bytes pending and a limit of 262144, three messages go out, of 262144, 262144
    // and 75712 bytes, each waiting for the previous OKAY.
    const qsizetype size = std::min<qsizetype>(pending.size(), connection.payloadLimit());
    inFlight = true;
    connection.send(AdbMessage::WRTE, localId, remoteId, pending.left(size));
    pending.remove(0, size);
}

void AdbStream::end() {
    if (ended) {
        return;
    }
    ended = true;
    connection.send(AdbMessage::CLSE, localId, remoteId);
    connection.streamEnded(localId);
}
