/*
 * Keeps a pinned TLS connection to the phone's input service, turns its byte stream into events
 * for `report` and writes yes/no answers back. An attempt goes from start() through the pin check,
 * the secret and the one-byte acceptance to the records; ended() closes it and schedules the next.
 * `peer` names the current connection, and callbacks of an older one find that it no longer
 * matches and do nothing. Everything but the call of a reply runs on the queue.
 */
#include "transport/PhonePreviewInput.h"

#include "platform/SerialQueue.h"
#include "transport/BridgeProtocol.h"

#include <QSslSocket>
#include <QTimer>
#include <chrono>

using namespace std::chrono_literals;

namespace {
// Counts attempts in a row without an acceptance, since accept() sets the count back to 0. After
// the third failure the scheduled start() returns at once and the channel stays closed.
constexpr int maximumAttempts = 3;
// Runs from start(), so it covers the TCP connection, the TLS handshake and the phone's answer
// together.
constexpr auto acceptanceTimeout = 4s;
constexpr auto retryDelay = 1500ms;
} // namespace

std::shared_ptr<PhonePreviewInput> PhonePreviewInput::create(const SerialQueue& queue, QString host,
                                                             BridgeParameters parameters,
                                                             QByteArray secret, Report report) {
    // The private Key steers construction through here, so a shared_ptr owns the object;
    // weak_from_this() in start() depends on that.
    return std::make_shared<PhonePreviewInput>(Key{}, queue, std::move(host), std::move(parameters),
                                               std::move(secret), std::move(report));
}

PhonePreviewInput::PhonePreviewInput(Key, const SerialQueue& queue, QString host,
                                     BridgeParameters parameters, QByteArray secret, Report report)
    : queue(queue), host(std::move(host)), parameters(std::move(parameters)),
      secret(std::move(secret)), report(std::move(report)) {}

PhonePreviewInput::~PhonePreviewInput() {
    // deleteLater() leaves the deletion to the socket's own thread, as the last reference may be
    // dropped on another one.
    if (peer) {
        peer->deleteLater();
    }
}

void PhonePreviewInput::start() {
    if (stopped || attempts >= maximumAttempts) {
        return;
    }
    ++attempts;
    auto* connection = new QSslSocket(queue.context());
    peer = connection;
    const std::weak_ptr<PhonePreviewInput> weak = weak_from_this();
    // Handlers hold the channel weakly, so a pending signal doesn't keep it alive. The shared_ptr
    // returned here keeps it alive while a handler runs, even if a report drops the last other
    // reference.
    const auto current = [weak, connection]() -> std::shared_ptr<PhonePreviewInput> {
        auto self = weak.lock();
        return self && self->peer == connection ? self : nullptr;
    };
    QObject::connect(connection, &QSslSocket::encrypted, connection, [current, connection] {
        const auto self = current();
        if (!self) {
            return;
        }
        // The pin is tested first, and the short circuit means a peer that fails it is never sent
        // the secret.
        if (!self->parameters.pinMatches(*connection) ||
            connection->write(self->secret) != self->secret.size()) {
            self->ended(connection);
            return;
        }
        self->secretSent = true;
    });
    QObject::connect(connection, &QSslSocket::readyRead, connection, [current, connection] {
        const auto self = current();
        if (!self || !self->secretSent) {
            return;
        }
        // The answer and the first records may arrive together. accept() takes one byte, and the
        // rest is read right away because no further readyRead is certain to come for it.
        if (!self->acknowledged) {
            self->accept(*connection);
        }
        // accept() may have ended the connection over a wrong answer, hence the second look at
        // `peer`.
        if (self->peer == connection && self->acknowledged) {
            self->receive(*connection);
        }
    });
    // A failure, or the end of the stream with less than a whole record left, ends the attempt.
    QObject::connect(connection, &QAbstractSocket::errorOccurred, connection,
                     [current, connection] {
                         if (const auto self = current()) {
                             self->ended(connection);
                         }
                     });
    QObject::connect(connection, &QAbstractSocket::disconnected, connection, [current, connection] {
        if (const auto self = current()) {
            self->ended(connection);
        }
    });
    QTimer::singleShot(acceptanceTimeout, Qt::PreciseTimer, connection, [current, connection] {
        if (const auto self = current(); self && !self->acknowledged) {
            self->ended(connection);
        }
    });
    parameters.open(*connection, host, BridgeProtocol::inputPort);
}

void PhonePreviewInput::stop() {
    // Set before ended(), which would otherwise schedule another attempt. A retry already waiting
    // is stopped by the same flag in start().
    stopped = true;
    ended(peer);
}

void PhonePreviewInput::accept(QSslSocket& connection) {
    char answer = 0;
    if (connection.read(&answer, 1) != 1) {
        return;
    }
    if (static_cast<std::uint8_t>(answer) != BridgeProtocol::acceptanceByte) {
        ended(&connection);
        return;
    }
    acknowledged = true;
    attempts = 0;
}

void PhonePreviewInput::receive(QSslSocket& connection) {
    // A partial record stays buffered until more arrives: with 12-byte records, 30 bytes give two
    // events and leave 6. `peer` is checked each round because a report may end the channel.
    while (peer == &connection && connection.bytesAvailable() >= PhonePreviewEvent::recordLength) {
        const QByteArray record = connection.read(PhonePreviewEvent::recordLength);
        // A record that doesn't parse is skipped whole, so the next read still begins at a record
        // boundary.
        if (const auto event = PhonePreviewEvent::parse(record)) {
            report(event, replyOn(connection));
        }
    }
}

PhonePreviewInput::Reply PhonePreviewInput::replyOn(QSslSocket& connection) {
    const std::weak_ptr<PhonePreviewInput> weak = weak_from_this();
    const QPointer<QSslSocket> target = &connection;
    const SerialQueue* owner = &queue;
    return [weak, target, owner](bool yes) {
        // The write must happen on the socket's thread. An answer that comes after the connection
        // was replaced is dropped, so it can't answer a question asked on the new one. The queue
        // is held by bare pointer and must outlive the replies.
        owner->post([weak, target, yes] {
            const auto self = weak.lock();
            if (self && target && self->peer == target) {
                target->write(QByteArray(1, yes ? 1 : 0));
            }
        });
    };
}

void PhonePreviewInput::ended(QSslSocket* connection) {
    if (!connection || peer != connection) {
        return;
    }
    // Cleared before anything else, so handlers and a stop() made from within the report find no
    // current connection. Dropping the signals keeps abort() from coming back here, and
    // deleteLater() is needed because this often runs inside one of the socket's own signals.
    peer = nullptr;
    connection->disconnect();
    connection->abort();
    connection->deleteLater();
    // Only an accepted connection can have delivered a touch that needs releasing; failed attempts
    // pass without a report.
    if (acknowledged) {
        report(std::nullopt, [](bool) {});
    }
    acknowledged = false;
    secretSent = false;
    // Read after the report, so a stop() made inside it still prevents the retry.
    if (!stopped) {
        const std::weak_ptr<PhonePreviewInput> weak = weak_from_this();
        queue.postAfter(retryDelay, [weak] {
            if (const auto self = weak.lock()) {
                self->start();
            }
        });
    }
}
