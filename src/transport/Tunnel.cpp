/*
 * Listens on a loopback port and relays the byte stream of one local client to the phone bridge
 * over pinned TLS. Control goes from listen() to connect() for a client, then to acceptance() once
 * the pin matched and the secret was answered, and from there to two pipes, one per direction,
 * that move data through relay(). `remote` identifies the session: callbacks compare it with their
 * own connection and do nothing once it changed. fail() closes the session and reports why but
 * leaves the listener open, so the next client begins a new session. The sockets belong to the
 * queue's thread, and start() and stop() post their work there.
 */
#include "transport/Tunnel.h"

#include "platform/SerialQueue.h"
#include "platform/Uptime.h"
#include "transport/BridgeProtocol.h"
#include "transport/TcpSocketOptions.h"

#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>
#include <chrono>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// Runs from the start of the phone connection, so TCP, TLS and the phone's answer share these 4
// seconds.
constexpr auto acceptanceTimeout = 4s;
constexpr auto statisticsInterval = 15s;
constexpr qint64 chunkLimit = 65536;
// Bytes written to a side and not yet handed to its kernel, per direction. A window of chunks
// keeps a keyframe flowing without a round trip per chunk; with the bounded read buffers below it
// caps what one relay holds in memory.
constexpr qint64 windowBytes = 4 * chunkLimit;
// Once a socket holds this much unread data, 262,144 bytes, Qt stops reading from the kernel and
// TCP slows the sender down. A slow receiver thus holds back the other side instead of filling
// memory.
constexpr qint64 readBufferBytes = 4 * chunkLimit;
constexpr std::uint64_t gapThresholdNanoseconds = 320'000'000;

const QString listenerFailed = QStringLiteral("Mac 无法启动投屏连接。请关闭并重新打开投屏 App。");
const QString remoteFailed =
    QStringLiteral("无法连接安卓手机。请确认桥接已启动、Mac 和手机能通过网络互访。");
const QString secretSendFailed = QStringLiteral("发送配对码失败 · ");
const QString refused = QStringLiteral("配对未完成。请检查眼镜的数据线，再扫描当前二维码。");
const QString timedOut =
    QStringLiteral("连接超时。请确认手机桥接已启动，并且两台设备能通过网络互访。");
const QString interrupted = QStringLiteral("手机投屏连接中断");

// What is still in Qt's buffers, for TLS the encrypted ones included.
qint64 unsent(const QTcpSocket& socket) {
    // bytesToWrite() falls as soon as TLS has encrypted the data, although the ciphertext may
    // still wait here. Without the second count the window would look empty while that ciphertext
    // piled up.
    const auto* tls = qobject_cast<const QSslSocket*>(&socket);
    return socket.bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
}

} // namespace

const QString Tunnel::outdatedCode =
    QStringLiteral("投屏码与这台手机不再匹配（桥接可能重装过，或投屏码已过期）。请重新配对："
                   "点「显示电脑投屏码」，或扫描手机上的新投屏码。");

std::shared_ptr<Tunnel> Tunnel::create(const SerialQueue& queue, QString host,
                                       const QByteArray& fingerprint, QByteArray secret,
                                       std::function<void()> authenticated,
                                       PhonePreviewInput::Report phoneInput, Report report) {
    // Checked before any socket exists: a fingerprint of another length could never equal a
    // SHA-256 hash. The exception reaches the caller of create() directly, not through `report`.
    if (fingerprint.size() != BridgeProtocol::fingerprintLength ||
        secret.size() != BridgeProtocol::secretLength) {
        throw std::invalid_argument("pairing code of the wrong length");
    }
    return std::make_shared<Tunnel>(Key{}, queue, std::move(host), fingerprint, std::move(secret),
                                    std::move(authenticated), std::move(phoneInput),
                                    std::move(report));
}

Tunnel::Tunnel(Key, const SerialQueue& queue, QString host, const QByteArray& fingerprint,
               QByteArray secret, std::function<void()> authenticated,
               PhonePreviewInput::Report phoneInput, Report report)
    : queue(queue), parameters(fingerprint), host(std::move(host)), secret(std::move(secret)),
      authenticated(std::move(authenticated)), handlePhoneInput(std::move(phoneInput)),
      report(std::move(report)),
      diagnostics(DiagnosticsLog::fromEnvironment(QStringLiteral(".network"),
                                                  DiagnosticsLog::Stamp::uptimeMilliseconds)) {}

Tunnel::~Tunnel() {
    // Only the queue's thread may delete these; deleteLater hands them to it.
    for (QObject* object :
         {static_cast<QObject*>(listener.data()), static_cast<QObject*>(local.data()),
          static_cast<QObject*>(remote.data())}) {
        if (object) {
            object->deleteLater();
        }
    }
}

void Tunnel::start(Ready ready) {
    // The job holds the tunnel weakly: if it is released before the queue gets here, nothing
    // starts and neither callback runs.
    queue.post([weak = weak_from_this(), ready = std::move(ready)] {
        if (const auto self = weak.lock()) {
            self->listen(ready);
        }
    });
}

void Tunnel::stop() {
    // Returns before anything is closed. If the owner lets go of the tunnel before the job runs,
    // the destructor hands the sockets over for deletion instead. Stopping doesn't call `report`.
    queue.post([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        if (self->listener) {
            self->listener->close();
            self->listener->deleteLater();
            self->listener = nullptr;
        }
        self->closePeer();
    });
}

void Tunnel::listen(const Ready& ready) {
    listener = new QTcpServer(queue.context());
    QObject::connect(listener, &QTcpServer::newConnection, listener,
                     [weak = weak_from_this(), server = listener.data()] {
                         const auto self = weak.lock();
                         // One signal may stand for several waiting clients, so the loop empties
                         // the queue. With two waiting, connect() sets `local` for the first and
                         // the second is aborted. If the tunnel is gone, they are all aborted.
                         while (QTcpSocket* client = server->nextPendingConnection()) {
                             if (self && !self->local) {
                                 self->connect(client);
                             } else {
                                 // One local client at a time.
                                 client->abort();
                                 client->deleteLater();
                             }
                         }
                     });
    // Port 0 lets the system pick a free port, which `ready` then receives; the loopback address
    // keeps other machines out. On failure only `report` is called.
    if (!listener->listen(QHostAddress::LocalHost, 0)) {
        report(listenerFailed);
        return;
    }
    ready(listener->serverPort());
}

void Tunnel::connect(QTcpSocket* client) {
    // The client outlives the listener only through the queue's ownership.
    client->setParent(queue.context());
    client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    client->setReadBufferSize(readBufferBytes);
    // Marks the place as taken before the phone is reached. What the client sends meanwhile waits
    // in its read buffer until the pipes start, and a client that leaves early is noticed only
    // then.
    local = client;
    auto* connection = new QSslSocket(queue.context());
    connection->setReadBufferSize(readBufferBytes);
    remote = connection;
    const std::weak_ptr<Tunnel> weak = weak_from_this();
    // The returned shared_ptr keeps the tunnel alive while a handler runs; the comparison turns
    // away signals and timers of a session already closed.
    const auto current = [weak, connection]() -> std::shared_ptr<Tunnel> {
        auto self = weak.lock();
        return self && self->remote == connection ? self : nullptr;
    };
    QObject::connect(connection, &QSslSocket::encrypted, connection, [current, connection] {
        const auto self = current();
        if (!self) {
            return;
        }
        // Nothing has been written yet: a peer that fails the pin never sees the secret.
        if (!self->parameters.pinMatches(*connection)) {
            self->fail(outdatedCode);
            return;
        }
        if (connection->write(self->secret) != self->secret.size()) {
            self->fail(secretSendFailed + connection->errorString());
            return;
        }
        self->secretSent = true;
    });
    QObject::connect(connection, &QSslSocket::readyRead, connection, [current, connection] {
        // Handles only the answer to the secret. After the acceptance this handler stays quiet and
        // the pipe reads from the same socket.
        if (const auto self = current(); self && self->secretSent && !self->acknowledged) {
            self->acceptance(*connection);
        }
    });
    // Until the phone accepts; the pipes take over errors afterwards. A written secret may still
    // sit in the socket's buffers: an error then means it never went out.
    const auto failedBeforeAcceptance = [current, connection] {
        // One failure can raise both errorOccurred and disconnected. The first fail() clears
        // `remote`, so the second signal finds no current session and the user gets one notice.
        const auto self = current();
        if (!self || self->acknowledged) {
            return;
        }
        if (self->secretSent &&
            connection->bytesToWrite() + connection->encryptedBytesToWrite() > 0) {
            self->fail(secretSendFailed + connection->errorString());
            return;
        }
        // A connection lost after the secret left counts as a refusal by the phone, one lost
        // earlier as a phone that couldn't be reached.
        self->fail(self->secretSent ? refused : remoteFailed);
    };
    QObject::connect(connection, &QAbstractSocket::errorOccurred, connection,
                     failedBeforeAcceptance);
    QObject::connect(connection, &QAbstractSocket::disconnected, connection,
                     failedBeforeAcceptance);
    QTimer::singleShot(acceptanceTimeout, Qt::PreciseTimer, connection, [current] {
        if (const auto self = current(); self && !self->acknowledged) {
            self->fail(timedOut);
        }
    });
    // Comes last so that the handlers above are in place before the first signal.
    parameters.open(*connection, host, BridgeProtocol::bridgePort);
}

void Tunnel::acceptance(QSslSocket& connection) {
    char answer = 0;
    // Takes exactly one byte, because anything behind it already belongs to the relayed stream and
    // must reach the client.
    if (connection.read(&answer, 1) != 1) {
        return;
    }
    if (static_cast<std::uint8_t>(answer) != BridgeProtocol::acceptanceByte) {
        fail(refused);
        return;
    }
    // Set before the callback and the pipes: from here on failedBeforeAcceptance and the timeout
    // leave this session alone.
    acknowledged = true;
    logNetwork(QStringLiteral("bridge_authenticated"));
    authenticated();
    // The callback is outside code. If the session ended during it, going on would open an input
    // channel and pipes for a closed connection.
    if (remote != &connection) {
        return;
    }
    // The input channel opens its own connection with the same pin and secret, and only after the
    // bridge accepted them. Its failures don't end the tunnel.
    phoneInput = PhonePreviewInput::create(queue, host, parameters, secret, handlePhoneInput);
    phoneInput->start();
    if (diagnostics) {
        collectNetworkStats(&connection);
    }
    pipe(local, &connection, &connection);
    pipe(&connection, local, &connection);
}

void Tunnel::closePeer() {
    // Stopped first, which also reports the end of input so that a touch still held is released.
    if (phoneInput) {
        phoneInput->stop();
        phoneInput.reset();
    }
    // Both members are emptied before the sockets are touched, so callbacks see the session as
    // over. disconnect() then drops the signal handlers, so abort() can't lead back into fail(),
    // and deleteLater() lets a socket finish the signal this may be running in.
    const QPointer<QTcpSocket> oldLocal = std::exchange(local, nullptr);
    const QPointer<QSslSocket> oldRemote = std::exchange(remote, nullptr);
    for (QTcpSocket* socket : {oldLocal.data(), static_cast<QTcpSocket*>(oldRemote.data())}) {
        if (socket) {
            socket->disconnect();
            socket->abort();
            socket->deleteLater();
        }
    }
    // Otherwise the pause between two sessions would be logged as a gap in the next one.
    lastIngress = 0;
    acknowledged = false;
    secretSent = false;
}

void Tunnel::fail(const QString& text) {
    // Closing comes first, so `local` is free for a new client by the time the report runs.
    closePeer();
    report(text);
}

void Tunnel::pipe(QTcpSocket* source, QTcpSocket* target, QSslSocket* session) {
    // Shared by this direction's handlers; the other direction has a flag of its own.
    const auto flow = std::make_shared<Flow>();
    // The source may have closed before the pipe existed, for example a client that left during
    // the handshake. Its disconnected signal won't come again, so the state is read here.
    flow->ended = source->state() != QAbstractSocket::ConnectedState;
    const std::weak_ptr<Tunnel> weak = weak_from_this();
    const auto step = [weak, source, target, session, flow] {
        if (const auto self = weak.lock(); self && self->remote == session) {
            self->relay(*source, *target, *flow);
        }
    };
    // Relaying resumes when the source has data or the target has drained. The TLS socket is the
    // context for both directions, so the handlers go away with it.
    QObject::connect(source, &QIODevice::readyRead, session, step);
    QObject::connect(target, &QIODevice::bytesWritten, session, step);
    if (auto* tls = qobject_cast<QSslSocket*>(target)) {
        // Encrypted bytes count towards the window, so their departure must wake the relay as
        // well; otherwise a window full of ciphertext could drain with nothing to resume the flow.
        QObject::connect(tls, &QSslSocket::encryptedBytesWritten, session, step);
    }
    QObject::connect(source, &QAbstractSocket::disconnected, session, [flow, step] {
        flow->ended = true;
        step();
    });
    QObject::connect(source, &QAbstractSocket::errorOccurred, session,
                     [weak, session](QAbstractSocket::SocketError error) {
                         // A peer's orderly close arrives as disconnected, after its last data.
                         if (error == QAbstractSocket::RemoteHostClosedError) {
                             return;
                         }
                         if (const auto self = weak.lock(); self && self->remote == session) {
                             self->fail(interrupted);
                         }
                     });
    // Moves what is already buffered, such as the client's first bytes or data that came with the
    // acceptance byte; no new readyRead is certain to announce it.
    step();
}

void Tunnel::relay(QTcpSocket& source, QTcpSocket& target, Flow& flow) {
    // The window is tested before a chunk is added, so 262,143 waiting bytes still let 65,536 more
    // in, up to 327,679 and any TLS overhead. When it is full, the rest stays in the source until
    // a written signal calls the relay again.
    while (source.bytesAvailable() > 0 && unsent(target) < windowBytes) {
        const QByteArray chunk = source.read(chunkLimit);
        // Only the direction from the phone is timed, at the moment a chunk is read here. A client
        // that drains slowly can therefore also show up as a gap.
        if (diagnostics && &source == remote) {
            const std::uint64_t now = Uptime::nanoseconds();
            // Zero means no chunk has been read in this session yet, so the first one has nothing
            // to be measured against. A pause of 450,000,000 ns is logged as gap_ms=450.
            if (lastIngress != 0 && now - lastIngress > gapThresholdNanoseconds) {
                logNetwork(
                    QStringLiteral("tls_input gap_ms=%1").arg((now - lastIngress) / 1'000'000));
            }
            lastIngress = now;
        }
        if (target.write(chunk) != chunk.size()) {
            // fail() has closed both sockets, so the loop must not go on.
            fail(interrupted);
            return;
        }
    }
    // The end of the stream ends the relay once everything received before it went on.
    if (flow.ended && source.bytesAvailable() == 0) {
        fail(interrupted);
    }
}

void Tunnel::logNetwork(const QString& text) {
    if (diagnostics) {
        diagnostics->write(text);
    }
}

void Tunnel::collectNetworkStats(QSslSocket* connection) {
    // A report covers its own 15 seconds: the kernel's counters run from the connection's start,
    // so the ones at the report's start are subtracted at its collection.
    const TcpSocketOptions::Statistics start =
        TcpSocketOptions::statistics(connection->socketDescriptor())
            .value_or(TcpSocketOptions::Statistics{});
    // The connection is the timer's context, so a deleted socket takes its pending report with it.
    QTimer::singleShot(
        statisticsInterval, Qt::PreciseTimer, connection,
        [weak = weak_from_this(), connection, start] {
            const auto self = weak.lock();
            if (!self || self->remote != connection) {
                return;
            }
            // Linux's TCP_INFO has no counters of received duplicate or out-of-order bytes.
            if (const auto stats = TcpSocketOptions::statistics(connection->socketDescriptor())) {
                // The round-trip values are momentary and cut to whole milliseconds, 1,900 µs
                // giving 1. The byte counts are differences: 1,000,000 received at the start and
                // 4,000,000 now give rx_bytes=3000000.
                self->logNetwork(QStringLiteral("tcp rtt_ms=%1 rtt_var_ms=%2 rx_bytes=%3 "
                                                "duplicate_bytes=0 unordered_bytes=0 "
                                                "tx_retrans_bytes=%4")
                                     .arg(stats->rttMicroseconds / 1000)
                                     .arg(stats->rttVarianceMicroseconds / 1000)
                                     .arg(stats->bytesReceived - start.bytesReceived)
                                     .arg(stats->bytesRetransmitted - start.bytesRetransmitted));
            }
            // Starts the next interval with fresh counters, even if this reading failed; the chain
            // ends with the session.
            self->collectNetworkStats(connection);
        });
}
