/*
 * Times the same burst over two routes, one after the other, and returns both figures or a text
 * naming the step that failed. `measure` sets up a TLS server and a `Tunnel` that share one
 * generated identity, connects a local socket to the port the tunnel reports, and then repeats the
 * exchange over a bare TCP pair. Both servers answer through `serveBursts` and both clients are
 * timed by `timeBurst`, so the routes differ in transport and not in workload.
 */
#include "TunnelBurst.h"

#include "bridge/BridgeIdentity.h"
#include "platform/SerialQueue.h"
#include "platform/Uptime.h"
#include "support/TestSupport.h"
#include "transport/BridgeProtocol.h"
#include "transport/Tunnel.h"

#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <atomic>

using namespace std::chrono_literals;
using TestSupport::waitUntil;

namespace {

constexpr qint64 burstBytes = 1'000'000;
const QByteArray burst(burstBytes, 'v');

// Sends the burst down `peer` whenever a byte arrives on it (after the bridge opening, for TLS).
void serveBursts(QTcpSocket* peer, bool opening) {
    // Shared pointers keep this per-connection state alive in the handler after the function
    // returns. Without an opening, the first byte already counts as a request.
    auto opened = std::make_shared<bool>(!opening);
    auto secret = std::make_shared<QByteArray>();
    QObject::connect(peer, &QIODevice::readyRead, peer, [peer, opened, secret] {
        // The secret may arrive in pieces, so each read asks for no more than the bytes still
        // missing. `measure` holds back its request until the tunnel reports acceptance.
        if (!*opened) {
            *secret += peer->read(BridgeProtocol::secretLength - secret->size());
            if (secret->size() == BridgeProtocol::secretLength) {
                *opened = true;
                peer->write(QByteArray(1, char(BridgeProtocol::acceptanceByte)));
            }
            return;
        }
        // Bytes that arrive together are drained as one request and get one burst.
        peer->readAll();
        peer->write(burst);
    });
    peer->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

// Time from asking through `client` to holding the whole burst.
std::optional<double> timeBurst(QTcpSocket& client) {
    qint64 received = 0;
    QObject::connect(&client, &QIODevice::readyRead, &client,
                     [&] { received += client.readAll().size(); });
    // One warm-up round, then the measured one.
    std::optional<double> last;
    // The second round overwrites the first. The first has waited for its full burst, so none of
    // its bytes leak into the new count.
    for (int round = 0; round < 2; ++round) {
        received = 0;
        const std::uint64_t t0 = Uptime::nanoseconds();
        client.write("g");
        if (!waitUntil([&] { return received >= burstBytes; }, 20s)) {
            return std::nullopt;
        }
        // Nanoseconds to milliseconds: 2,500,000 becomes 2.5.
        last = double(Uptime::nanoseconds() - t0) / 1e6;
    }
    return last;
}

} // namespace

std::variant<TunnelBurst, QString> TunnelBurst::measure(const char* host) {
    const auto identity = BridgeIdentity::generate();
    if (!identity) {
        return QStringLiteral("no certificate");
    }
    QSslServer bridge;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(identity->certificate);
    configuration.setPrivateKey(identity->privateKey);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    bridge.setSslConfiguration(configuration);
    // `QSslServer` queues a connection once its handshake is done, so this signal, unlike
    // `newConnection`, comes when there is a socket to take.
    QObject::connect(&bridge, &QTcpServer::pendingConnectionAvailable, &bridge, [&bridge] {
        while (QTcpSocket* peer = bridge.nextPendingConnection()) {
            serveBursts(peer, true);
        }
    });
    // The port is fixed, so this fails while another process holds it on the same address.
    if (!bridge.listen(QHostAddress(QString::fromLatin1(host)), BridgeProtocol::bridgePort)) {
        return QStringLiteral("the bridge stand-in cannot listen: ") + bridge.errorString();
    }

    SerialQueue network("com.qorvi.vistrel.network");
    std::atomic<int> port{0};
    std::atomic<bool> accepted{false};
    auto tunnel = Tunnel::create(
        network, QString::fromLatin1(host), identity->fingerprint, identity->secret,
        [&] { accepted = true; }, [](std::optional<PhonePreviewEvent>, PhonePreviewInput::Reply) {},
        [](const QString&) {});
    tunnel->start([&](std::uint16_t ready) { port = ready; });
    // Stands if no port is reported within 10 s; otherwise it is replaced below.
    std::variant<TunnelBurst, QString> result = QStringLiteral("the tunnel did not listen");
    if (waitUntil([&] { return port != 0; }, 10s)) {
        QTcpSocket client;
        client.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        client.connectToHost(QHostAddress::LocalHost, quint16(port.load()));
        // Waiting here keeps the handshake and opening out of the measured time.
        const bool open = waitUntil([&] { return accepted.load(); }, 10s);
        const auto throughTunnel = open ? timeBurst(client) : std::nullopt;

        QTcpServer plain;
        // Port 0 lets the system pick a free one, read back through `serverPort`.
        plain.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&plain, &QTcpServer::newConnection, &plain, [&plain] {
            while (QTcpSocket* peer = plain.nextPendingConnection()) {
                serveBursts(peer, false);
            }
        });
        QTcpSocket direct;
        direct.connectToHost(QHostAddress::LocalHost, plain.serverPort());
        direct.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        const auto overPlain =
            waitUntil([&] { return direct.state() == QAbstractSocket::ConnectedState; }, 5s)
                ? timeBurst(direct)
                : std::nullopt;
        if (throughTunnel && overPlain) {
            result = TunnelBurst{*throughTunnel, *overPlain};
        } else {
            // Names the earliest failed step, since a tunnel that is not accepted also leaves
            // `throughTunnel` empty.
            result = !open            ? QStringLiteral("the tunnel was not accepted")
                     : !throughTunnel ? QStringLiteral("the burst did not cross the tunnel")
                                      : QStringLiteral("the burst did not cross plain TCP");
        }
    }
    tunnel->stop();
    // The tunnel's callbacks refer to `port` and `accepted` on this stack, so work already queued
    // has to finish before they go out of scope.
    network.sync([] {});
    tunnel.reset();
    return result;
}
