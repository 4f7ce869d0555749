/*
 * Serves two TLS ports on each configured address and lets a connection in only after it has sent
 * the pairing secret. An accepted socket waits in readSecret until the secret is complete, then
 * goes either to a relay towards the daemon or to the input side, which plays scripted records and
 * logs the answers. The script position, the one-time fault flags and the Qt objects are shared by
 * these paths without locks, because all of it runs on the one queue. Deleting root ends the
 * sockets, servers, relays and pending timers together.
 */
#include "bridge/PhoneBridge.h"

#include "bridge/BridgeRelay.h"
#include "common/EventsLog.h"
#include "platform/SerialQueue.h"
#include "transport/BridgeProtocol.h"

#include <QFile>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <openssl/crypto.h>
#include <unistd.h>

namespace {

constexpr char refusalByte = 0x00;
constexpr char wrongAcceptanceByte = static_cast<char>(~BridgeProtocol::acceptanceByte);

QString serviceName(bool tunnel) {
    return tunnel ? QStringLiteral("tunnel") : QStringLiteral("input");
}

} // namespace

PhoneBridge::PhoneBridge(SerialQueue& queue, EventsLog& events, BridgeIdentity identity,
                         Options options)
    : queue(queue), events(events), bridgeIdentity(std::move(identity)),
      options(std::move(options)) {}

PhoneBridge::~PhoneBridge() {
    stop();
}

// The work runs on the queue while the caller waits, so error and started may be captured by
// reference. The script is loaded before listening, so a bad script opens no port. On failure root
// takes down servers that already listen, for instance when the second address fails after the
// first succeeded.
bool PhoneBridge::start(QString& error) {
    bool started = false;
    queue.sync([&] {
        if (root) {
            error = QStringLiteral("the bridge is already running");
            return;
        }
        root = std::make_unique<QObject>();
        started = loadScript(error) && listen(error);
        if (!started) {
            root.reset();
            servers.clear();
        }
    });
    return started;
}

// The servers belong to root, so the list of plain pointers is emptied along with it. Calling this
// twice, or before start, does no harm: both steps work on empty members. The queue must still
// exist, also when the destructor makes this call.
void PhoneBridge::stop() {
    queue.sync([this] {
        servers.clear();
        root.reset();
    });
}

void PhoneBridge::cutRelays() {
    queue.post([this] {
        // The cut is posted without waiting, so it can find the bridge already stopped.
        if (!root) {
            return;
        }
        events.write(QStringLiteral("bridge_cut"), {});
        for (QObject* child : root->children()) {
            // Root also parents the servers, the sockets and the standard input notifier, so
            // relays are picked out by type.
            if (auto* relay = dynamic_cast<BridgeRelay*>(child)) {
                relay->drop();
            }
        }
    });
}

bool PhoneBridge::loadScript(QString& error) {
    if (options.inputScript.isEmpty()) {
        return true;
    }
    if (options.inputScript == QLatin1String("-")) {
        followStandardInput();
        return true;
    }
    QFile file(options.inputScript);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the input script %1: %2")
                    .arg(options.inputScript, file.errorString());
        return false;
    }
    auto parsed = PhoneInputScript::parse(QString::fromUtf8(file.readAll()), error, 1);
    if (!parsed) {
        return false;
    }
    steps = std::move(*parsed);
    return true;
}

// Steps typed or piped in while the bridge runs; each complete line joins the script.
void PhoneBridge::followStandardInput() {
    // Parented to root, so it must be made after root and ends with it. Steps arriving before a
    // desktop connects just wait in the script.
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, root.get());
    QObject::connect(notifier, &QSocketNotifier::activated, root.get(), [this, notifier] {
        char buffer[4096];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Nothing to read yet or an interrupted call is not the end of input; the notifier fires
        // again when bytes are there.
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        }
        const bool atEnd = count <= 0;
        standardInput.append(buffer, atEnd ? 0 : static_cast<qsizetype>(count));
        // Takes everything up to the last newline and keeps the rest for the next read. With
        // "wake\nmenu\ntou" buffered, the last newline is at 9, so 10 bytes are taken and "tou"
        // stays. Without a newline, -1 + 1 gives 0 and nothing is taken. At the end of input the
        // unfinished last line counts as complete.
        const qsizetype lineEnd =
            atEnd ? standardInput.size() : standardInput.lastIndexOf('\n') + 1;
        if (atEnd) {
            // A descriptor at its end stays readable, so the notifier would otherwise fire without
            // pause.
            notifier->setEnabled(false);
        }
        if (lineEnd == 0) {
            return;
        }
        QByteArray complete = standardInput.left(lineEnd);
        standardInput.remove(0, lineEnd);
        // Without this, splitting "wake\n" would give a second, empty line and push every later
        // line number up by one.
        if (complete.endsWith('\n')) {
            complete.chop(1);
        }
        const QList<QByteArray> lines = complete.split('\n');
        // A typing slip costs that line only; the session goes on.
        for (const QByteArray& line : lines) {
            ++standardInputLines;
            QString error;
            const auto parsed =
                PhoneInputScript::parse(QString::fromUtf8(line), error, standardInputLines);
            if (parsed) {
                steps.insert(steps.end(), parsed->begin(), parsed->end());
            } else {
                std::fprintf(stderr, "%s\n", qPrintable(error));
            }
        }
        playNext();
    });
}

bool PhoneBridge::listen(QString& error) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(bridgeIdentity.certificate);
    configuration.setPrivateKey(bridgeIdentity.privateKey);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    // The desktop is not asked for a certificate; it proves itself with the secret read in
    // readSecret.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);

    for (const QString& address : options.addresses) {
        const QHostAddress host(address);
        // Host names are refused as well as IPv6, since QHostAddress parses literals only and does
        // no lookup.
        if (host.protocol() != QAbstractSocket::IPv4Protocol) {
            error = QStringLiteral("%1 is not an IPv4 address").arg(address);
            return false;
        }
        for (const Service service : {Service::tunnel, Service::input}) {
            auto* server = new QSslServer(root.get());
            server->setSslConfiguration(configuration);
            const quint16 port =
                service == Service::tunnel ? BridgeProtocol::bridgePort : BridgeProtocol::inputPort;
            // A server that fails here is already a child of root, so start frees it when it drops
            // root.
            if (!server->listen(host, port)) {
                error = QStringLiteral("cannot listen on %1:%2: %3")
                            .arg(address)
                            .arg(port)
                            .arg(server->errorString());
                return false;
            }
            QObject::connect(server, &QTcpServer::pendingConnectionAvailable, root.get(),
                             [this, server, service] { accept(server, service); });
            // What a recorder on the phone's side sees of a desktop that refuses the certificate.
            QObject::connect(server, &QSslServer::startedEncryptionHandshake, root.get(),
                             [this] { events.write(QStringLiteral("bridge_handshake")); });
            QObject::connect(server, &QSslServer::errorOccurred, root.get(),
                             [this](QSslSocket*, QAbstractSocket::SocketError error) {
                                 events.write(QStringLiteral("bridge_handshake_failed"),
                                              {{QStringLiteral("error"), int(error)}});
                             });
            servers.push_back(server);
        }
    }
    return true;
}

void PhoneBridge::accept(QSslServer* server, Service service) {
    // One signal may stand for several waiting connections, so the list is drained.
    while (server->hasPendingConnections()) {
        auto* socket = qobject_cast<QSslSocket*>(server->nextPendingConnection());
        if (!socket) {
            continue;
        }
        // The socket starts out as the server's child. Moving it under root makes its life
        // independent of the server while stop still ends it.
        socket->setParent(root.get());
        QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QIODevice::readyRead, root.get(),
                         [this, socket, service] { readSecret(socket, service); });
        // The secret may have arrived before readyRead was connected, and no further signal would
        // announce it. If it is still incomplete, this call returns and the signal brings the next
        // try.
        readSecret(socket, service);
    }
}

void PhoneBridge::readSecret(QSslSocket* socket, Service service) {
    if (socket->bytesAvailable() < BridgeProtocol::secretLength) {
        return;
    }
    // Only the opening is read here; later bytes belong to the relay or the answers.
    QObject::disconnect(socket, &QIODevice::readyRead, root.get(), nullptr);
    // The length check above ensures a full secret here, which the comparison below relies on, as
    // it reads secretLength bytes from both sides.
    const QByteArray offered = socket->read(BridgeProtocol::secretLength);
    const Faults& faults = options.faults;
    const bool tunnel = service == Service::tunnel;
    // The socket stays open with its reader disconnected, so the desktop sees a connection that
    // never answers.
    if (faults.silentBridge) {
        events.write(QStringLiteral("bridge_silent"),
                     {{QStringLiteral("service"), serviceName(tunnel)}});
        return;
    }
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so the delay of a refusal does
    // not tell how much of a guess was right.
    const bool matches = CRYPTO_memcmp(offered.constData(), bridgeIdentity.secret.constData(),
                                       BridgeProtocol::secretLength) == 0;
    const bool ok = matches && !faults.refuseSecret;
    events.write(QStringLiteral("bridge_secret"),
                 {{QStringLiteral("service"), serviceName(tunnel)}, {QStringLiteral("ok"), ok}});
    if (!ok) {
        socket->write(&refusalByte, 1);
        // disconnectFromHost first sends what is pending, so the refusal byte still goes out;
        // abort would discard it.
        socket->disconnectFromHost();
        return;
    }
    const char answer = faults.wrongAcceptance ? wrongAcceptanceByte
                                               : static_cast<char>(BridgeProtocol::acceptanceByte);
    socket->write(&answer, 1);
    if (tunnel) {
        startRelay(socket);
    } else {
        startInput(socket);
    }
}

void PhoneBridge::startRelay(QSslSocket* socket) {
    // From here on the relay owns the socket and decides when it goes.
    QObject::disconnect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    auto* relay = new BridgeRelay(
        socket, options.daemonPort,
        [this](const QString& reason) {
            events.write(QStringLiteral("bridge_relay_closed"),
                         {{QStringLiteral("reason"), reason}});
            if (reason == QLatin1String("drop") && options.faults.dropForGood) {
                goAway();
            }
        },
        root.get());
    const Faults& faults = options.faults;
    // The timer belongs to the relay and dies with it. With a limit of 500 ms, a relay that ends
    // after 300 ms leaves dropDone false, and the next one gets a timer of its own. The flag is
    // tested again when the timer fires because several relays may be waiting at once, and only
    // the first may be cut.
    if (faults.dropAfter && !dropDone) {
        QTimer::singleShot(*faults.dropAfter, relay, [this, relay] {
            if (!dropDone) {
                dropDone = true;
                relay->drop();
            }
        });
    }
    // Follows the same pattern as the cut above: the first relay to reach the time uses up the one
    // pause, and the others find pauseDone set.
    if (faults.pauseStreamAfter && !pauseDone) {
        QTimer::singleShot(*faults.pauseStreamAfter, relay, [this, relay] {
            if (!pauseDone) {
                pauseDone = true;
                events.write(QStringLiteral("bridge_pause"),
                             {{QStringLiteral("ms"),
                               static_cast<qint64>(options.faults.pauseStreamFor.count())}});
                relay->hold(options.faults.pauseStreamFor);
            }
        });
    }
}

void PhoneBridge::startInput(QSslSocket* socket) {
    events.write(QStringLiteral("input_open"));
    // A newer connection takes over the script from where it stands. An older one may stay open
    // and its answers are still logged, but it gets no more records.
    inputPeer = socket;
    QObject::connect(socket, &QIODevice::readyRead, root.get(), [this, socket] {
        // Each byte is one answer, however many arrive together. The cast through quint8 logs 0xFF
        // as 255 rather than -1.
        for (const char answer : socket->readAll()) {
            events.write(
                QStringLiteral("phone_answer"),
                {{QStringLiteral("answer"), static_cast<int>(static_cast<quint8>(answer))}});
        }
    });
    QObject::connect(socket, &QAbstractSocket::disconnected, root.get(),
                     [this] { events.write(QStringLiteral("input_closed")); });
    playNext();
}

// Plays the script to the newest input connection; without one, the script waits where it is.
void PhoneBridge::playNext() {
    // Called on a new input connection, on new standard input lines and after a pause, so the
    // pausing flag keeps other callers from running past a sleep. Records already written are not
    // repeated for a later connection.
    while (!pausing && inputPeer && inputPeer->state() == QAbstractSocket::ConnectedState &&
           nextStep < steps.size()) {
        const PhoneInputScript::Step& step = steps[nextStep++];
        // An empty record marks a sleep. For touch, sleep 200, touch, the first record goes out,
        // nextStep moves past the sleep and the loop returns; 200 ms later the timer continues
        // with the second touch. If the desktop leaves meanwhile, the timer still clears pausing
        // and the next connection carries on.
        if (step.record.isEmpty()) {
            pausing = true;
            QTimer::singleShot(step.pause, root.get(), [this] {
                pausing = false;
                playNext();
            });
            return;
        }
        inputPeer->write(step.record);
        events.write(QStringLiteral("phone_event"), {{QStringLiteral("step"), step.line}});
    }
}

// The bridge app is gone: nothing listens any more and the input connection ends too.
void PhoneBridge::goAway() {
    events.write(QStringLiteral("bridge_gone"));
    for (QSslServer* server : servers) {
        // Closing only ends listening. The server objects stay with root, so the pointers in
        // servers remain valid until stop.
        server->close();
    }
    if (inputPeer) {
        inputPeer->abort();
    }
}
