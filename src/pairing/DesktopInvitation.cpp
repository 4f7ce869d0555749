/*
 * Offers a pairing over TCP to one phone. On the queue, listen opens a server per offered address,
 * all on one port, and reports a payload with the addresses, port and key. An incoming socket
 * passes accept and admit; receive opens its sealed message with that key, and acknowledge sends a
 * sealed answer before the pairing is reported. A bad message costs only its own connection, while
 * expiry, a failed bind or a lost acknowledgement ends the invitation. The posted tasks, timers
 * and socket handlers hold weak pointers, so none of them keeps the object alive.
 */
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
#include <utility>

namespace {

const QString listenerFailed = QStringLiteral("无法显示投屏码。请确认电脑已连上 Wi-Fi。");
const QString expired = QStringLiteral("投屏码已过期，请刷新投屏码。");
const QString acknowledgementLost = QStringLiteral("配对连接已中断，请刷新投屏码。");

constexpr std::size_t connectionLimit = 4;
constexpr std::ptrdiff_t perAddressLimit = 2;
// The port is the system's pick on the first address; another program may hold it on a later
// one, so a few fresh picks are tried before the listener counts as failed.
constexpr int bindAttempts = 8;

QByteArray label(const char* text) {
    return QByteArray(text);
}

void refuse(QTcpSocket* socket) {
    // The socket may be the one whose signal is being handled, so it is deleted later, from the
    // event loop.
    socket->abort();
    socket->deleteLater();
}

} // namespace

std::shared_ptr<DesktopInvitation>
DesktopInvitation::create(const SerialQueue& queue, const InvitationAddresses::Offer& offered,
                          Timing timing) {
    // Failure is thrown, not returned: a system_error with ENETDOWN when there is no address to
    // offer, a runtime_error when no key could be made.
    QStringList addresses = offered();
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
    // Only the queue's thread may delete the listeners and the connections.
    if (root) {
        root->deleteLater();
    }
}

void DesktopInvitation::start(Report handler) {
    queue.post([weak = weak_from_this(), handler = std::move(handler)]() mutable {
        // If a stop ran first, the handler is dropped without being called. The locked pointer
        // keeps the object alive while listen runs.
        if (const auto self = weak.lock(); self && !self->stopped) {
            self->report = std::move(handler);
            self->listen();
        }
    });
}

// Ends the invitation without a report.
void DesktopInvitation::stop() {
    queue.post([weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->stopNow();
        }
    });
}

void DesktopInvitation::listen() {
    // Parent of the servers and the admitted sockets and context of the expiry timer, so deleting
    // it ends them all.
    root = new QObject(queue.context());
    if (!bind()) {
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

// Only the offered addresses listen: the phone is told those, and nothing reaches the invitation
// through loopback or an interface it never offered.
bool DesktopInvitation::bind() {
    for (int attempt = 0; attempt < bindAttempts; ++attempt) {
        // Zero lets the system pick a port for the first address; if it picks 50123, the later
        // addresses must get 50123 too, because the payload has room for one port only.
        quint16 chosen = 0;
        bool bound = true;
        for (const QString& address : addresses) {
            auto* server = new QTcpServer(root);
            listeners.push_back(server);
            QObject::connect(server, &QTcpServer::newConnection, server,
                             [weak = weak_from_this(), server] {
                                 while (QTcpSocket* socket = server->nextPendingConnection()) {
                                     if (const auto self = weak.lock()) {
                                         self->accept(socket);
                                     } else {
                                         // The server can outlive the invitation until its
                                         // deferred deletion runs; connections taken in that gap
                                         // are turned away.
                                         refuse(socket);
                                     }
                                 }
                             });
            if (!server->listen(QHostAddress(address), chosen)) {
                bound = false;
                break;
            }
            chosen = server->serverPort();
        }
        if (bound) {
            port = chosen;
            return true;
        }
        // One address that fails spoils the whole attempt: the servers already listening are
        // closed and discarded too, so the next attempt starts with an empty list and a new port.
        closeListeners();
        for (QTcpServer* server : std::exchange(listeners, {})) {
            if (server) {
                server->deleteLater();
            }
        }
    }
    return false;
}

QString DesktopInvitation::payload() const {
    // All values go into a single arg call, so a percent sign in one of them is not taken for a
    // placeholder.
    return QStringLiteral("%1|%2|%3|%4")
        .arg(QLatin1String(BridgeProtocol::invitationTag), addresses.join(QLatin1Char(',')),
             QString::number(port), QString::fromLatin1(key.toHex()));
}

// The result points into the vector, so adding or dropping a connection invalidates it. Look it up
// again after any call that may do either.
DesktopInvitation::Connection* DesktopInvitation::find(QTcpSocket* socket) {
    const auto found = std::find_if(sockets.begin(), sockets.end(),
                                    [socket](const Connection& c) { return c.socket == socket; });
    return found == sockets.end() ? nullptr : &*found;
}

void DesktopInvitation::catchUp() {
    // The sockets are copied out first because reading one can run receive and drop, which erase
    // from the vector being walked. The second lookup skips those that went meanwhile.
    std::vector<QTcpSocket*> unheard;
    for (const Connection& connection : sockets) {
        if (!connection.heard) {
            unheard.push_back(connection.socket);
        }
    }
    for (QTcpSocket* socket : unheard) {
        if (find(socket)) {
            socket->waitForReadyRead(0); // reads what is there, through readyRead
        }
    }
}

bool DesktopInvitation::admit(const QHostAddress& peer) {
    // When full, bytes that have arrived but are still unread are taken in first, so their senders
    // do not count as silent. This may free a place or even complete a pairing, which is why
    // accepting is tested afterwards.
    if (sockets.size() >= connectionLimit) {
        catchUp();
    }
    if (!accepting) {
        return false;
    }
    const auto fromPeer = std::count_if(sockets.begin(), sockets.end(),
                                        [&](const Connection& c) { return c.peer == peer; });
    if (fromPeer >= perAddressLimit) {
        return false;
    }
    if (sockets.size() < connectionLimit) {
        return true;
    }
    // Only an address with nothing in progress pushes another out; an evicted peer that comes
    // straight back therefore cannot push out the next one in turn.
    const auto silent =
        std::find_if(sockets.begin(), sockets.end(), [](const Connection& c) { return !c.heard; });
    // With four connections held, a peer that has one already is refused, while a peer with none
    // replaces the longest-held silent one, as new connections are appended at the end. If all
    // four have sent something, nobody is replaced.
    if (fromPeer > 0 || silent == sockets.end()) {
        return false;
    }
    drop(silent->socket);
    return true;
}

void DesktopInvitation::accept(QTcpSocket* socket) {
    bool ipv4 = false;
    // Going through the IPv4 form gives a peer a single spelling, so the count per address
    // compares like with like.
    const QHostAddress peer(socket->peerAddress().toIPv4Address(&ipv4));
    if (!accepting || !ipv4 || !admit(peer)) {
        refuse(socket);
        return;
    }
    socket->setParent(root);
    sockets.push_back({socket, peer});
    const std::weak_ptr<DesktopInvitation> weak = weak_from_this();
    // Limits the whole exchange, however much has arrived. Both timers have the socket as context
    // and are dropped when it is deleted.
    QTimer::singleShot(timing.exchange, Qt::PreciseTimer, socket, [weak, socket] {
        if (const auto self = weak.lock()) {
            self->drop(socket);
        }
    });
    QTimer::singleShot(timing.firstByte, Qt::PreciseTimer, socket, [weak, socket] {
        const auto self = weak.lock();
        const Connection* connection = self ? self->find(socket) : nullptr;
        if (!connection || connection->heard) {
            return;
        }
        // Bytes may have arrived without their signal having run yet, so they are read before the
        // connection is judged silent. That can change the vector, hence the fresh lookup.
        self->catchUp();
        connection = self->find(socket);
        if (connection && !connection->heard) {
            self->drop(socket);
        }
    });
    // The message is exactly 76 bytes; whatever follows it is never read.
    const auto take = [weak, socket, peer](bool ended) {
        const auto self = weak.lock();
        Connection* connection = self ? self->find(socket) : nullptr;
        if (!connection) {
            return;
        }
        // Even a partial message counts as heard, which protects the connection from eviction and
        // from the first-byte timer, but not from the exchange timer.
        connection->heard = connection->heard || socket->bytesAvailable() > 0;
        // Once the peer has hung up no more can come, so whatever is there goes to receive, which
        // drops a short message.
        if (!ended && socket->bytesAvailable() < BridgeProtocol::sealedPairingLength) {
            return;
        }
        self->receive(socket, socket->read(BridgeProtocol::sealedPairingLength), peer);
    };
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [take] { take(false); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [take] { take(true); });
    // Bytes that came before the handlers were connected may not be signalled again, so they are
    // looked for once by hand.
    take(false);
}

void DesktopInvitation::receive(QTcpSocket* socket, const QByteArray& data,
                                const QHostAddress& peer) {
    if (!find(socket)) {
        return;
    }
    if (!accepting || data.size() != BridgeProtocol::sealedPairingLength) {
        drop(socket);
        return;
    }
    const auto code = SealedBox::open(key, data, label(BridgeProtocol::pairContextLabel));
    // The answer is sealed before anything is committed: if that fails, only this connection is
    // dropped and another phone can still pair.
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
    closeListeners();
    // Removes the take handlers; otherwise a hang-up would reach receive, which drops the socket
    // now that accepting is false. The exchange timer is not a signal of the socket and keeps
    // running.
    QObject::disconnect(socket, nullptr, socket, nullptr);
    // The first outcome wins. stopNow sets stopped before it aborts the socket, so the
    // disconnected signal this causes returns early here and no second report follows.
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
        // The signal can come after a partial write; only an empty buffer means the whole answer
        // was passed to the system.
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
    if (const Connection* connection = find(socket)) {
        // Erased before the abort, which can emit disconnected at once: the handler then finds no
        // connection and does not come back in here.
        sockets.erase(sockets.begin() + (connection - sockets.data()));
        refuse(socket);
    }
}

// Stops new connections only; sockets already admitted stay open, which acknowledge relies on to
// send its answer.
void DesktopInvitation::closeListeners() {
    for (QTcpServer* server : listeners) {
        if (server) {
            server->close();
        }
    }
}

void DesktopInvitation::stopNow() {
    stopped = true;
    accepting = false;
    closeListeners();
    // The list is emptied before the first abort, so handlers triggered by it find nothing and
    // cannot alter the list being walked.
    for (const Connection& connection : std::exchange(sockets, {})) {
        refuse(connection.socket);
    }
}
