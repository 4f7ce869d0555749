/*
 * Plays the device side of the handshake and then routes messages to the streams the host opens.
 * Socket bytes gather in incoming, readMessages() cuts whole messages from them and handle()
 * dispatches each one; until goOnline() has run, only CNXN and AUTH have any effect. The stream
 * table owns its streams by local id. An entry goes at once when the host closes it, but through
 * the event loop when the stream ends itself.
 */
#include "adb/AdbConnection.h"

#include "adb/AdbDaemon.h"
#include "adb/LocalAbstractStream.h"
#include "adb/PackageInstallStream.h"
#include "adb/ShellStream.h"
#include "adb/SyncStream.h"

#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>

#ifdef __linux__
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace {

// These are the values of arg0 in an AUTH message: the token goes out from here, the signature and
// the public key come in from the host.
constexpr quint32 authToken = 1;
constexpr quint32 authSignature = 2;
constexpr quint32 authPublicKey = 3;
constexpr int tokenSize = 20;

// Only what the streams below really honour.
constexpr const char* features = "shell_v2,cmd,stat_v2,fixed_push_mkdir";

// A device name such as "A:B;C" becomes "A_B_C", so it cannot add fields to the banner.
QString bannerValue(QString text) {
    // ':' and ';' separate the banner's fields.
    return text.replace(QLatin1Char(':'), QLatin1Char('_'))
        .replace(QLatin1Char(';'), QLatin1Char('_'));
}

} // namespace

AdbConnection::AdbConnection(AdbDaemon& daemon, QTcpSocket* socket)
    : daemon(daemon), socket(socket) {
    // The server owns the sockets it hands out; taking over as parent ties the socket's life to
    // this connection instead.
    socket->setParent(this);
    // Turns Nagle off on this side, so small messages such as OKAY are not held back.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QTcpSocket::readyRead, this, [this] { readMessages(); });
    connect(socket, &QTcpSocket::disconnected, this,
            [this] { this->daemon.connectionEnded(this); });
}

AdbConnection::~AdbConnection() {
    // A connection that never got through the handshake leaves no disconnect entry in the log.
    if (online) {
        daemon.options().events.write(QStringLiteral("adb_disconnected"));
    }
}

void AdbConnection::send(quint32 command, quint32 arg0, quint32 arg1, const QByteArray& data) {
    socket->write(AdbMessage{command, arg0, arg1, data}.encode());
}

void AdbConnection::streamEnded(quint32 localId) {
    // The caller is a method of the stream itself, so erasing it right here would destroy the
    // object under its feet. The lambda carries the id and not a pointer: if the host's CLSE
    // removes the stream first, the erase simply finds nothing.
    QMetaObject::invokeMethod(
        this, [this, localId] { streams.erase(localId); }, Qt::QueuedConnection);
}

void AdbConnection::readMessages() {
    // One read may bring part of a message or several at once; what is left over stays in incoming
    // for the next read.
    incoming += socket->readAll();
#ifdef __linux__
    // adb writes a message's header and payload separately and leaves Nagle on: a delayed ACK
    // here would hold every second write back by tens of milliseconds. Linux clears quick-ack
    // mode by itself, so it is set again after each read.
    const int on = 1;
    setsockopt(int(socket->socketDescriptor()), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
    AdbMessage message;
    for (;;) {
        switch (AdbMessage::take(incoming, message)) {
        case AdbMessage::Take::incomplete:
            return;
        case AdbMessage::Take::corrupt:
            // After a bad header there is no telling where the next message starts, so the
            // connection cannot continue.
            socket->abort();
            daemon.connectionEnded(this);
            return;
        case AdbMessage::Take::message:
            handle(message);
            break;
        }
    }
}

void AdbConnection::handle(const AdbMessage& message) {
    switch (message.command) {
    case AdbMessage::CNXN:
        // A host that offers 1 MiB gets 262144 bytes and one that offers 1024 gets 4096. Streams
        // cut their data to this size through payloadLimit().
        agreedPayload = std::clamp(message.arg1, quint32{4096}, AdbMessage::maxPayload);
        if (daemon.secondsUntilAuthorized() > 0) {
            requestSignature();
        } else {
            goOnline();
        }
        return;
    case AdbMessage::AUTH:
        authorize(message);
        return;
    default:
        break;
    }
    if (!online) {
        return;
    }
    switch (message.command) {
    case AdbMessage::OPEN:
        open(message);
        break;
    case AdbMessage::OKAY:
        // The host puts its own id in arg0 and ours in arg1, the reverse of what is sent from
        // here, hence the swapped order.
        if (AdbStream* target = stream(message.arg1, message.arg0)) {
            target->peerAcknowledged();
        }
        break;
    case AdbMessage::WRTE:
        if (AdbStream* target = stream(message.arg1, message.arg0)) {
            target->received(message.data);
        }
        break;
    case AdbMessage::CLSE:
        // Erasing destroys the stream immediately, along with anything it still had queued; no
        // CLSE is sent back from here.
        if (stream(message.arg1, message.arg0)) {
            streams.erase(message.arg1);
        }
        break;
    default:
        break;
    }
}

void AdbConnection::authorize(const AdbMessage& message) {
    if (online) {
        return;
    }
    // The clock alone decides, and it is read anew for each AUTH message: a signature that arrives
    // after the period has run out brings the connection online straight away.
    const double remaining = daemon.secondsUntilAuthorized();
    if (remaining <= 0) {
        goOnline();
    } else if (message.arg0 == authSignature) {
        // Refused: the host tries its next key, then offers its public key and waits.
        requestSignature();
    } else if (message.arg0 == authPublicKey) {
        // The wearer confirms the prompt once the period is over.
        const auto delay = std::chrono::milliseconds(static_cast<int>(remaining * 1000) + 1);
        // The cast drops fractions of a millisecond, so 1 is added to avoid firing early: 2.5004 s
        // gives 2501 ms. Passing this as context cancels the timer if the connection goes away
        // first, and online is tested again because another message may have completed the
        // handshake meanwhile.
        QTimer::singleShot(delay, this, [this] {
            if (!online) {
                goOnline();
            }
        });
    }
}

void AdbConnection::requestSignature() {
    // The host may try several keys, each answered with a fresh token, but the refusal is logged
    // once per connection.
    if (!refusalLogged) {
        refusalLogged = true;
        daemon.options().events.write(QStringLiteral("adb_unauthorized"));
    }
    QByteArray token(tokenSize, Qt::Uninitialized);
    QRandomGenerator::system()->generate(token.begin(), token.end());
    send(AdbMessage::AUTH, authToken, 0, token);
}

void AdbConnection::goOnline() {
    online = true;
    const AdbDaemon::Options& options = daemon.options();
    const QString banner = QStringLiteral("device::ro.product.name=tavik;ro.product.model=%1;"
                                          "ro.product.device=tavik;features=%2")
                               .arg(bannerValue(options.deviceName), QLatin1String(features));
    send(AdbMessage::CNXN, AdbMessage::version, AdbMessage::maxPayload, banner.toUtf8());
    options.events.write(QStringLiteral("adb_connected"),
                         {{QStringLiteral("model"), options.deviceName}});
}

void AdbConnection::open(const AdbMessage& message) {
    const quint32 remoteId = message.arg0;
    // The service name may arrive with a closing NUL; left in place, it would defeat exact
    // comparisons such as the one with "sync:".
    const QByteArray raw = message.data.endsWith('\0') ? message.data.chopped(1) : message.data;
    const QString service = QString::fromUtf8(raw);
    // Ids start at 1, which keeps 0 free to mean "no stream" in the refusal below. A refused
    // service uses up an id too.
    const quint32 localId = nextStreamId++;
    std::unique_ptr<AdbStream> created;
    if (service.startsWith(QLatin1String("shell:")) ||
        service.startsWith(QLatin1String("shell,"))) {
        created = std::make_unique<ShellStream>(*this, localId, remoteId, service);
    } else if (service == QLatin1String("sync:")) {
        created = std::make_unique<SyncStream>(*this, localId, remoteId, service);
    } else if (PackageInstallStream::serves(service)) {
        created = std::make_unique<PackageInstallStream>(*this, localId, remoteId, service);
    } else if (service.startsWith(QLatin1String("localabstract:"))) {
        created = std::make_unique<LocalAbstractStream>(*this, localId, remoteId, service);
    }
    if (!created) {
        daemon.options().events.write(
            QStringLiteral("stream"),
            {{QStringLiteral("service"), service}, {QStringLiteral("ok"), false}});
        send(AdbMessage::CLSE, 0, remoteId);
        return;
    }
    AdbStream* opened = created.get();
    // The stream goes into the table before open() runs, so its id can already be looked up when
    // it answers the host. The raw pointer stays valid because the table now owns the object.
    streams.emplace(localId, std::move(created));
    opened->open();
}

AdbStream* AdbConnection::stream(quint32 localId, quint32 remoteId) {
    const auto found = streams.find(localId);
    // Both ids must match, so a message that pairs a known local id with another remote id is
    // ignored.
    if (found == streams.end() || found->second->remoteId != remoteId) {
        return nullptr;
    }
    return found->second.get();
}
