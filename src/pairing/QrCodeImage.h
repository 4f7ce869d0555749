#pragma once

#include <QImage>
#include <QString>

// A QR code as a picture, the way both pairing screens show theirs.
namespace QrCodeImage {

// The text's UTF-8 bytes as a QR code with error correction M, 6 × 6 pixels per module, inside a
// white quiet zone of 4 modules; a null image when the text does not fit a QR code.
QImage render(const QString& text);

} // namespace QrCodeImage
