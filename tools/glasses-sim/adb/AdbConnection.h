#pragma once

#include "adb/AdbMessage.h"

#include <QByteArray>
#include <QObject>
#include <map>
#include <memory>

class AdbDaemon;
class AdbStream;
class QTcpSocket;

// One transport connection from the host: the connect and authorization handshake, then the
// streams the host opens over it. Lives on the daemon's queue.
class AdbConnection : public QObject {
public:
    AdbConnection(AdbDaemon& daemon, QTcpSocket* socket);
    ~AdbConnection() override;

    AdbDaemon& daemon;

    // The largest data a message may carry on this connection, as agreed in the handshake.
    quint32 payloadLimit() const { return agreedPayload; }
    void send(quint32 command, quint32 arg0, quint32 arg1, const QByteArray& data = {});
    // Forgets a stream once its close is out; deferred, as the stream is still running.
    void streamEnded(quint32 localId);

private:
    void readMessages();
    void handle(const AdbMessage& message);
    void authorize(const AdbMessage& message);
    void requestSignature();
    void goOnline();
    void open(const AdbMessage& message);
    AdbStream* stream(quint32 localId, quint32 remoteId);

    QTcpSocket* socket;
    QByteArray incoming;
    quint32 agreedPayload = 4096;
    bool online = false;
    bool refusalLogged = false;
    quint32 nextStreamId = 1;
    std::map<quint32, std::unique_ptr<AdbStream>> streams;
};
