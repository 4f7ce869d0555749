#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class AdbConnection;

// One stream the host opened on a connection. Data towards the host leaves one message at a
// time, the next only after the host's OKAY; the host's data is acknowledged when the stream
// is ready for more. The connection owns its streams and destroys them on the host's close.
class AdbStream : public QObject {
public:
    AdbStream(AdbConnection& connection, quint32 localId, quint32 remoteId, const QString& service);

    const quint32 localId;
    const quint32 remoteId;
    const QString service;

    // Answers the open with accept() or refuse(), now or later.
    virtual void open() = 0;
    // Data from the host; the stream calls acknowledge() once it can take more.
    virtual void received(const QByteArray& data) = 0;
    void peerAcknowledged();

protected:
    // Both answers to the open are written to the events log as "stream".
    void accept();
    void refuse();
    void send(const QByteArray& bytes);
    // Closes the stream once everything sent has been acknowledged.
    void finish();
    void acknowledge();
    // Nothing is waiting for the host's OKAY any more.
    bool idle() const { return !inFlight && pending.isEmpty(); }
    // Called when the stream becomes idle.
    virtual void drained() {}

    AdbConnection& connection;

private:
    void logOpen(bool ok);
    void flush();
    void end();

    QByteArray pending;
    bool inFlight = false;
    bool finishing = false;
    bool ended = false;
};
