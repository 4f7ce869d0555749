/*
 * Builds the pairing line, so code bytes 0A FF end it as "|0aff", and hands a given text to the QR
 * renderer.
 */
#include "bridge/PairingPayload.h"

#include "pairing/QrCodeImage.h"

namespace PairingPayload {

QString text(const QStringList& addresses, const QByteArray& code) {
    return QStringLiteral("tavik-bridge/1|%1|%2")
        .arg(addresses.join(QLatin1Char(',')), QString::fromLatin1(code.toHex()));
}

QImage qrImage(const QString& text) {
    return QrCodeImage::render(text);
}

} // namespace PairingPayload
