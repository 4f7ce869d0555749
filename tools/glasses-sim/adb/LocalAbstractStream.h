#pragma once

#include "adb/AdbStream.h"

#include <QString>

class QLocalSocket;

// "localabstract:NAME": relays the stream to the Unix socket the simulated glasses serve under
// that name. When nothing listens there the open is refused, as the real daemon does.
class LocalAbstractStream : public AdbStream {
public:
    LocalAbstractStream(AdbConnection& connection, quint32 localId, quint32 remoteId,
                        const QString& service);
    ~LocalAbstractStream() override;

    void open() override;
    void received(const QByteArray& data) override;

private:
    void connected();
    void drained() override;
    void relay();
    void socketWritten();

    QLocalSocket* socket = nullptr;
    bool relaying = false;
    bool socketClosed = false;
    bool acknowledgementHeld = false;
};
