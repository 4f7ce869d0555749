/*
 * Plays the phone's part in pairing: reads a desktop's invitation, connects to its addresses one
 * after another and sends the sealed pairing code. Invitation::read() and parse() turn text or a
 * QR picture into addresses, port and key; start() then leads through connectNext() to send(),
 * which waits for a sealed acknowledgement. Sockets and timers hang off root on the queue, and the
 * faults alter the delay, key, length or sending of the message. The several ways to end meet in
 * finish(), where the first one counts.
 */
#include "bridge/DesktopScan.h"

#include "common/EventsLog.h"
#include "pairing/DecodeHex.h"
#include "pairing/IPv4Text.h"
#include "pairing/SealedBox.h"
#include "platform/SerialQueue.h"
#include "transport/BridgeProtocol.h"

#include <QImage>
#include <QImageReader>
#include <QTcpSocket>
#include <QTimer>
#include <ZXing/ReadBarcode.h>

using namespace std::chrono_literals;

namespace {

// How long the phone waits for a connection and for the acknowledgement.
constexpr auto connectTimeout = 5s;
constexpr auto answerTimeout = 6s;

} // namespace

std::optional<DesktopScan::Invitation> DesktopScan::Invitation::parse(const QString& text) {
    // The text has four parts split by '|': tag, comma-separated addresses, decimal port and the
    // key in hex.
    const QStringList fields = text.split(QLatin1Char('|'));
    if (fields.size() != 4 || fields[0] != QLatin1String(BridgeProtocol::invitationTag)) {
        return std::nullopt;
    }
    Invitation invitation;
    invitation.addresses = fields[1].split(QLatin1Char(','));
    bool portOk = false;
    const uint port = fields[2].toUInt(&portOk);
    const auto key = decodeHex(fields[3]);
    // The range is checked on the wide number, as 65536 cast to quint16 would become 0.
    if (invitation.addresses.size() > 8 || !portOk || port == 0 || port > 65535 || !key ||
        key->size() != BridgeProtocol::invitationKeyLength) {
        return std::nullopt;
    }
    for (const QString& address : invitation.addresses) {
        if (!IPv4Text::isAddress(address)) {
            return std::nullopt;
        }
    }
    invitation.port = static_cast<quint16>(port);
    invitation.key = *key;
    return invitation;
}

std::optional<DesktopScan::Invitation> DesktopScan::Invitation::read(const QString& textOrPicture,
                                                                     QString& error) {
    // The prefix alone decides: text that starts with the tag is never tried as a file name.
    if (textOrPicture.startsWith(QLatin1String(BridgeProtocol::invitationTag))) {
        auto invitation = parse(textOrPicture);
        if (!invitation) {
            error = QStringLiteral("not a desktop invitation: %1").arg(textOrPicture);
        }
        return invitation;
    }
    QImageReader reader(textOrPicture);
    QImage image = reader.read();
    if (image.isNull()) {
        error = QStringLiteral("cannot read %1: %2").arg(textOrPicture, reader.errorString());
        return std::nullopt;
    }
    // One byte per pixel is what Lum expects. QImage pads rows to four bytes, so a picture 101
    // pixels wide has rows of 104 bytes and the stride must be passed along.
    image.convertTo(QImage::Format_Grayscale8);
    const ZXing::ImageView view(image.constBits(), image.width(), image.height(),
                                ZXing::ImageFormat::Lum, static_cast<int>(image.bytesPerLine()));
    for (const auto& result :
         ZXing::ReadBarcodes(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode))) {
        // A picture may hold other QR codes; those that do not parse are skipped.
        if (auto invitation = parse(QString::fromStdString(result.text()))) {
            return invitation;
        }
    }
    error = QStringLiteral("no desktop invitation in %1").arg(textOrPicture);
    return std::nullopt;
}

DesktopScan::DesktopScan(SerialQueue& queue, EventsLog& events, Invitation invitation,
                         QByteArray pairingCode, Faults faults, Done done)
    : queue(queue), events(events), invitation(std::move(invitation)),
      pairingCode(std::move(pairingCode)), faults(faults), done(std::move(done)) {}

DesktopScan::~DesktopScan() {
    // Deleting root on the queue takes its sockets and timers along, so their callbacks, which use
    // this object, no longer fire.
    queue.sync([this] { delete root.data(); });
}

void DesktopScan::start() {
    queue.post([this] {
        root = new QObject(queue.context());
        QTimer::singleShot(faults.delay.value_or(0ms), root, [this] { connectNext(0); });
    });
}

void DesktopScan::connectNext(int index) {
    if (index >= invitation.addresses.size()) {
        finish(false, QStringLiteral("no address of the invitation answered"));
        return;
    }
    auto* socket = new QTcpSocket(root);
    const QString address = invitation.addresses[index];
    QObject::connect(socket, &QTcpSocket::connected, socket, [this, socket] { send(socket); });
    // Before the exchange starts a failure moves on to the next address.
    const auto next = [this, socket, index] {
        // After send() has begun, its own handlers decide the end; a late connect timer or error
        // here must not start another address.
        if (socket->property("sent").toBool() || finished) {
            return;
        }
        // Signals are cut before abort(), which could call back into this lambda, and deletion is
        // deferred because the socket may be emitting right now.
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
        connectNext(index + 1);
    };
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, next);
    QTimer::singleShot(connectTimeout, socket, next);
    events.write(
        QStringLiteral("desktop_scan_connect"),
        {{QStringLiteral("address"), address}, {QStringLiteral("port"), int(invitation.port)}});
    socket->connectToHost(address, invitation.port);
}

void DesktopScan::send(QTcpSocket* socket) {
    socket->setProperty("sent", true);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
        // The reply may come in pieces, so it is gathered until the expected length is there; a
        // longer reply is refused below.
        answer += socket->readAll();
        if (answer.size() < BridgeProtocol::sealedAcknowledgementLength) {
            return;
        }
        const auto value = SealedBox::open(invitation.key,
                                           answer.left(BridgeProtocol::sealedAcknowledgementLength),
                                           QByteArray(BridgeProtocol::acknowledgementContextLabel));
        const bool acknowledged =
            answer.size() == BridgeProtocol::sealedAcknowledgementLength && value &&
            *value == QByteArray(1, char(BridgeProtocol::acknowledgementValue));
        finish(acknowledged, acknowledged ? QStringLiteral("acknowledged")
                                          : QStringLiteral("the acknowledgement does not open"));
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [this] {
        finish(
            false,
            QStringLiteral("the desktop closed the connection after %1 bytes").arg(answer.size()));
    });
    QTimer::singleShot(answerTimeout, socket,
                       [this] { finish(false, QStringLiteral("no acknowledgement")); });
    // The handlers and the timer above are already set, so a silent run still ends, by a close or
    // after six seconds.
    if (faults.silent) {
        events.write(QStringLiteral("desktop_scan_silent"));
        return;
    }
    const QByteArray key = faults.wrongKey ? SealedBox::randomKey() : invitation.key;
    QByteArray message =
        SealedBox::seal(key, pairingCode, QByteArray(BridgeProtocol::pairContextLabel))
            .value_or(QByteArray());
    if (faults.shortMessage) {
        message.chop(1);
    }
    events.write(QStringLiteral("desktop_scan_send"),
                 {{QStringLiteral("bytes"), int(message.size())}});
    socket->write(message);
}

void DesktopScan::finish(bool acknowledged, const QString& detail) {
    if (finished) {
        return;
    }
    // Set before done is called; after an acknowledgement, the desktop's closing can also call
    // finish() and is ignored here.
    finished = true;
    events.write(
        QStringLiteral("desktop_scan_done"),
        {{QStringLiteral("acknowledged"), acknowledged}, {QStringLiteral("detail"), detail}});
    done(acknowledged, detail);
}
