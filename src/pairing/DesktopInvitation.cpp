#include "pairing/DesktopInvitation.h"

#include "pairing/SealedBox.h"
#include "platform/SerialQueue.h"
#include "transport/BridgeProtocol.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace {

const QString listenerFailed = QStringLiteral("无法显示投屏码。请确认电脑已连上 Wi-Fi。");
const QString expired = QStringLiteral("投屏码已过期，请刷新投屏码。");
const QString acknowledgementLost = QStringLiteral("配对连接已中断，请刷新投屏码。");

constexpr std::size_t connectionLimit = 4;

QByteArray label(const char* text) {
    return QByteArray(text);
}

} // namespace

std::shared_ptr<DesktopInvitation>
DesktopInvitation::create(const SerialQueue& queue, const InvitationAddresses::Source& interfaces,
                          Timing timing) {
    QStringList addresses = InvitationAddresses::select(interfaces());
    if (addresses.isEmpty()) {
        throw std::system_error(ENETDOWN, std::generic_category());
    }
    QByteArray key = SealedBox::randomKey();
    if (key.isEmpty()) {
        throw std::runtime_error("no random key");
    }
    return std::make_shared<DesktopInvitation>(Key{}, queue, std::move(addresses), std::move(key),
                                               timing);
}

DesktopInvitation::DesktopInvitation(Key, const SerialQueue& queue, QStringList addresses,
                                     QByteArray key, Timing timing)
    : queue(queue), addresses(std::move(addresses)), key(std::move(key)), timing(timing) {}

DesktopInvitation::~DesktopInvitation() {
    // Only the queue's thread may delete the listener and the connections.
    if (root) {
        root->deleteLater();
    }
}

void DesktopInvitation::start(Report handler) {
    queue.post([weak = weak_from_this(), handler = std::move(handler)]() mutable {
        if (const auto self = weak.lock(); self && !self->stopped) {
            self->report = std::move(handler);
            self->listen();
        }
    });
}

void DesktopInvitation::stop() {
    queue.post([weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->stopNow();
        }
    });
}

void DesktopInvitation::listen() {
    root = new QObject(queue.context());
    listener = new QTcpServer(root);
    QObject::connect(listener, &QTcpServer::newConnection, listener,
                     [weak = weak_from_this(), server = listener.data()] {
                         while (QTcpSocket* socket = server->nextPendingConnection()) {
                             if (const auto self = weak.lock()) {
                                 self->accept(socket);
                             } else {
                                 socket->abort();
                                 socket->deleteLater();
                             }
                         }
                     });
    // Every IPv4 interface, a port the system picks.
    if (!listener->listen(QHostAddress::AnyIPv4, 0)) {
        stopNow();
        report(Ended{listenerFailed});
        return;
    }
    report(Ready{payload()});
    QTimer::singleShot(timing.expiry, Qt::PreciseTimer, root, [weak = weak_from_this()] {
        if (const auto self = weak.lock(); self && self->accepting) {
            self->stopNow();
            self->report(Ended{expired});
        }
    });
}

QString DesktopInvitation::payload() const {
    return QStringLiteral("%1|%2|%3|%4")
        .arg(QLatin1String(BridgeProtocol::invitationTag), addresses.join(QLatin1Char(',')),
             QString::number(listener->serverPort()), QString::fromLatin1(key.toHex()));
}

void DesktopInvitation::accept(QTcpSocket* socket) {
    bool ipv4 = false;
    const QHostAddress peer(socket->peerAddress().toIPv4Address(&ipv4));
    if (!accepting || sockets.size() >= connectionLimit || !ipv4) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->setParent(root);
    sockets.push_back(socket);
    const std::weak_ptr<DesktopInvitation> weak = weak_from_this();
    QTimer::singleShot(timing.exchange, Qt::PreciseTimer, socket, [weak, socket] {
        if (const auto self = weak.lock()) {
            self->drop(socket);
        }
    });
    // The message is exactly 76 bytes; whatever follows it is never read.
    const auto take = [weak, socket, peer](bool ended) {
        const auto self = weak.lock();
        if (!self || (!ended && socket->bytesAvailable() < BridgeProtocol::sealedPairingLength)) {
            return;
        }
        self->receive(socket, socket->read(BridgeProtocol::sealedPairingLength), peer);
    };
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [take] { take(false); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [take] { take(true); });
    take(false);
}

void DesktopInvitation::receive(QTcpSocket* socket, const QByteArray& data,
                                const QHostAddress& peer) {
    if (std::find(sockets.begin(), sockets.end(), socket) == sockets.end()) {
        return;
    }
    if (!accepting || data.size() != BridgeProtocol::sealedPairingLength) {
        drop(socket);
        return;
    }
    const auto code = SealedBox::open(key, data, label(BridgeProtocol::pairContextLabel));
    const auto acknowledgement =
        code ? SealedBox::seal(key, QByteArray(1, char(BridgeProtocol::acknowledgementValue)),
                               label(BridgeProtocol::acknowledgementContextLabel))
             : std::nullopt;
    if (!code || code->size() != BridgeProtocol::pairingCodeLength || !acknowledgement) {
        drop(socket);
        return;
    }
    acknowledge(socket, *code, peer, *acknowledgement);
}

void DesktopInvitation::acknowledge(QTcpSocket* socket, const QByteArray& code,
                                    const QHostAddress& peer, const QByteArray& acknowledgement) {
    // No other phone from here on; the expiry no longer fires.
    accepting = false;
    listener->close();
    QObject::disconnect(socket, nullptr, socket, nullptr);
    const auto sent = [weak = weak_from_this(), code, peer](bool delivered) {
        const auto self = weak.lock();
        if (!self || self->stopped) {
            return;
        }
        self->stopNow();
        if (delivered) {
            self->report(Paired{Pairing{{peer.toString()}, code}});
        } else {
            self->report(Ended{acknowledgementLost});
        }
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket, sent] {
        if (socket->bytesToWrite() == 0) {
            sent(true);
        }
    });
    // A failure, the exchange window closing on a slow send, or the phone hanging up first.
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [sent] { sent(false); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [sent] { sent(false); });
    if (socket->write(acknowledgement) != acknowledgement.size()) {
        sent(false);
    }
}

void DesktopInvitation::drop(QTcpSocket* socket) {
    const auto found = std::find(sockets.begin(), sockets.end(), socket);
    if (found == sockets.end()) {
        return;
    }
    sockets.erase(found);
    socket->abort();
    socket->deleteLater();
}

void DesktopInvitation::stopNow() {
    stopped = true;
    accepting = false;
    if (listener) {
        listener->close();
    }
    for (QTcpSocket* socket : std::exchange(sockets, {})) {
        socket->abort();
        socket->deleteLater();
    }
}
