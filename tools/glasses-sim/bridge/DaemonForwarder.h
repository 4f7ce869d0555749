#pragma once

#include <QString>
#include <memory>

class QObject;
class SerialQueue;

// Serves the glasses daemon on a chosen 127.0.0.1 port without TLS, relaying each connection to
// the daemon's own port: for tests and tools that talk to the glasses with plain adb. Its network
// objects live on the queue given at construction.
class DaemonForwarder {
public:
    DaemonForwarder(SerialQueue& queue, quint16 listenPort, quint16 daemonPort);
    ~DaemonForwarder();
    DaemonForwarder(const DaemonForwarder&) = delete;
    DaemonForwarder& operator=(const DaemonForwarder&) = delete;

    // False with error set when the port cannot be had.
    bool start(QString& error);
    void stop();

private:
    SerialQueue& queue;
    const quint16 listenPort;
    const quint16 daemonPort;
    std::unique_ptr<QObject> root; // on the queue: the server and every relay
};
