#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

// What the phone shows for pairing: the "tavik-bridge/1|ADDRESSES|HEX" text and its QR code.
namespace PairingPayload {

// The payload line: the tag, the addresses joined by ",", the code as lower-case hex digits.
QString text(const QStringList& addresses, const QByteArray& code);

// The QR code of text (error correction M), 6 px per module inside a 4-module white quiet zone;
// a null image when the text does not fit a QR code.
QImage qrImage(const QString& text);

} // namespace PairingPayload
