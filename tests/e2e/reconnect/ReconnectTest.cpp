// The built app with its preview open, its phone bridge cut again and again: each cut tears the
// preview down and a reconnect brings it back. The app must survive every round and leave
// nothing on the glasses.
#include "bridge/GlassesSimulator.h"
#include "bridge/PairingPayload.h"
#include "common/GlassesSandbox.h"
#include "support/VistrelProcess.h"
#include "transport/BridgeProtocol.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A relay for one of the phone's ports that the test can cut: every accepted connection is
// joined to the simulator's port, and cut() ends all of them at once.
class CuttableRelay {
public:
    CuttableRelay(const QString& listen, const QString& target, quint16 port) {
        if (!server.listen(QHostAddress(listen), port)) {
            return;
        }
        QObject::connect(&server, &QTcpServer::newConnection, [this, target, port] {
            while (QTcpSocket* near = server.nextPendingConnection()) {
                auto* far = new QTcpSocket(near);
                const auto pipe = [](QTcpSocket* from, QTcpSocket* to) {
                    QObject::connect(from, &QTcpSocket::readyRead, to,
                                     [from, to] { to->write(from->readAll()); });
                };
                pipe(near, far);
                pipe(far, near);
                QObject::connect(far, &QTcpSocket::connected, near,
                                 [near, far] { far->write(near->readAll()); });
                QObject::connect(far, &QTcpSocket::disconnected, near, &QTcpSocket::abort);
                QObject::connect(near, &QTcpSocket::disconnected, near, [near, far] {
                    far->abort();
                    near->deleteLater();
                });
                far->connectToHost(QHostAddress(target), port);
                connections.emplace_back(near);
            }
        });
    }
    bool listening() const { return server.isListening(); }
    void cut() {
        for (const QPointer<QTcpSocket>& near : connections) {
            if (near) {
                near->abort();
            }
        }
        connections.clear();
    }

private:
    QTcpServer server;
    std::vector<QPointer<QTcpSocket>> connections;
};

int countEvents(const QString& path, const QString& name) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return int(file.readAll().count(QStringLiteral("\"event\":\"%1\"").arg(name).toUtf8()));
}

} // namespace

TEST(ReconnectTest, FiftyCutsWithThePreviewOpen) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "needs an X display for OpenGL (./test starts Xvfb)";
    }
    const QString scratch = TestSupport::scratchFolder();
    const QString events = scratch + QStringLiteral("/events.jsonl");
    GlassesSimulator::Options options;
    options.addresses = {TestSupport::randomLoopbackAddress()};
    options.eventsLogPath = events;
    GlassesSimulator simulator(options);
    QString error;
    ASSERT_TRUE(simulator.start(error)) << error.toStdString();

    // The app pairs with the relay's address; the code is the simulator's own.
    const QString phone = TestSupport::randomLoopbackAddress();
    CuttableRelay tunnel(phone, simulator.address(), BridgeProtocol::bridgePort);
    CuttableRelay input(phone, simulator.address(), BridgeProtocol::inputPort);
    ASSERT_TRUE(tunnel.listening() && input.listening());
    const QString image = scratch + QStringLiteral("/pairing.png");
    ASSERT_TRUE(PairingPayload::qrImage(PairingPayload::text({phone}, simulator.pairingCode()))
                    .save(image));

    VistrelProcess app;
    app.pairWith(image);
    ASSERT_TRUE(app.start());

    constexpr int cuts = 50;
    for (int round = 0; round <= cuts; ++round) {
        // Online again: the preview started its server on the glasses once more.
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] {
                return countEvents(events, QStringLiteral("server_start")) > round ||
                       !app.running();
            },
            60s))
            << "round " << round;
        ASSERT_TRUE(app.running())
            << "round " << round << ": the app ended, status " << app.process.exitStatus()
            << " code " << app.process.exitCode();
        if (round == cuts) {
            break;
        }
        // The app counts a reconnect as a fresh start only after 8 s of a working session.
        TestSupport::waitUntil([&] { return !app.running(); }, 8500ms);
        ASSERT_TRUE(app.running())
            << "round " << round << ": the app ended, status " << app.process.exitStatus()
            << " code " << app.process.exitCode();
        tunnel.cut();
        input.cut();
    }

    // The relays run on this thread: the wait keeps them going while the app releases the glasses.
    ASSERT_TRUE(app.quit(SIGTERM));
    EXPECT_EQ(app.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.process.exitCode(), 0);
    // Every server started was ended, and no server file is left on the glasses.
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] {
            return countEvents(events, QStringLiteral("server_exit")) ==
                   countEvents(events, QStringLiteral("server_start"));
        },
        10s));
    const QDir folder(*simulator.sandbox().hostPath(QStringLiteral("/data/local/tmp")));
    EXPECT_TRUE(folder.entryList({QStringLiteral("*.jar")}, QDir::Files).isEmpty())
        << folder.entryList(QDir::Files).join(' ').toStdString();
    simulator.stop();
}
