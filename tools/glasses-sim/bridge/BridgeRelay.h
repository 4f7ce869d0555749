#pragma once

#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <chrono>
#include <functional>

// Relays one accepted connection byte for byte to the glasses daemon's port on 127.0.0.1, both
// ways. Each direction reads only while the other side's write buffer is below a bound, so a slow
// reader slows its sender instead of filling memory. Lives on the thread of its sockets.
class BridgeRelay : public QObject {
public:
    // Takes the accepted socket as a child and connects to the daemon at once. closed runs once,
    // after both connections have ended, with the reason of the first end; the relay then
    // deletes itself.
    BridgeRelay(QTcpSocket* desktop, quint16 daemonPort, std::function<void(QString)> closed,
                QObject* parent);

    // Holds the daemon's bytes back from the desktop for a while; they flow again afterwards.
    void hold(std::chrono::milliseconds duration);
    // Cuts both connections at once, as a lost network would.
    void drop();

private:
    void pump(QTcpSocket* source, QTcpSocket* target);
    void sourceEnded(QTcpSocket* source, QTcpSocket* target, const QString& reason);
    void endIfDone(const QString& reason);

    QPointer<QTcpSocket> desktop;
    QPointer<QTcpSocket> daemon;
    std::function<void(QString)> closed;
    QString firstReason;
    bool held = false;
    bool ended = false;
};
