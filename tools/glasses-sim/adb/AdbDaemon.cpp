#include "adb/AdbDaemon.h"

#include "adb/AdbConnection.h"
#include "adb/GlassesShell.h"
#include "platform/Resources.h"
#include "platform/Uptime.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

AdbDaemon::AdbDaemon(Options options)
    : config(std::move(options)), glassesShell(std::make_unique<GlassesShell>(config)),
      daemonQueue(std::make_unique<SerialQueue>("com.qorvi.vistrel.sim.adb")) {
    // Scripts may sleep; several shells run at once without holding up the transport.
    shellWorkers.setMaxThreadCount(8);
}

AdbDaemon::~AdbDaemon() {
    daemonQueue->sync([this] {
        connections.clear();
        server.reset();
    });
    shellWorkers.waitForDone();
}

bool AdbDaemon::start() {
    bool listening = false;
    daemonQueue->sync([&] {
        // Set on the queue before listening: the connections read it there from their first
        // message on.
        authorizedAt = Uptime::seconds() + config.unauthorizedSeconds;
        server = std::make_unique<QTcpServer>();
        QObject::connect(server.get(), &QTcpServer::newConnection, server.get(),
                         [this] { accept(); });
        listening = server->listen(QHostAddress::LocalHost, 0);
        listeningPort = listening ? server->serverPort() : 0;
    });
    return listening;
}

void AdbDaemon::setThermalStatus(int status) {
    glassesShell->setThermalStatus(status);
}

void AdbDaemon::setLauncherMenu(int state) {
    glassesShell->setLauncherMenu(state);
}

QString AdbDaemon::bundledLauncherScript() {
    const auto path = Resources::file(QStringLiteral("launcher-menu.sh"));
    QFile file(path.value_or(QString()));
    if (!path || !file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

double AdbDaemon::secondsUntilAuthorized() const {
    return authorizedAt - Uptime::seconds();
}

void AdbDaemon::accept() {
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        connections.push_back(std::make_unique<AdbConnection>(*this, socket));
    }
}

void AdbDaemon::connectionEnded(AdbConnection* connection) {
    // Deferred: the connection is still on the stack of its own socket's signal.
    daemonQueue->post([this, connection] {
        std::erase_if(connections, [connection](const auto& c) { return c.get() == connection; });
    });
}
