/*
 * Listens on a local port and gives each accepted connection a BridgeRelay to the daemon. The
 * server and relays are children of root, which is created and destroyed on the queue, so stop()
 * ends them together.
 */
#include "bridge/DaemonForwarder.h"

#include "bridge/BridgeRelay.h"
#include "platform/SerialQueue.h"

#include <QHostAddress>
#include <QTcpServer>

DaemonForwarder::DaemonForwarder(SerialQueue& queue, quint16 listenPort, quint16 daemonPort)
    : queue(queue), listenPort(listenPort), daemonPort(daemonPort) {}

DaemonForwarder::~DaemonForwarder() {
    stop();
}

bool DaemonForwarder::start(QString& error) {
    bool started = false;
    // started and error are written by reference, so this must finish before start() returns.
    queue.sync([&] {
        root = std::make_unique<QObject>();
        auto* server = new QTcpServer(root.get());
        if (!server->listen(QHostAddress::LocalHost, listenPort)) {
            error = QStringLiteral("cannot listen on 127.0.0.1:%1: %2")
                        .arg(listenPort)
                        .arg(server->errorString());
            root.reset();
            return;
        }
        QObject::connect(server, &QTcpServer::pendingConnectionAvailable, root.get(),
                         [this, server] {
                             // One signal can stand for several waiting connections, so the list
                             // is emptied.
                             while (QTcpSocket* socket = server->nextPendingConnection()) {
                                 new BridgeRelay(
                                     socket, daemonPort, [](const QString&) {}, root.get());
                             }
                         });
        started = true;
    });
    return started;
}

void DaemonForwarder::stop() {
    // Resetting an empty root does nothing, so the destructor may follow an earlier stop().
    queue.sync([this] { root.reset(); });
}
