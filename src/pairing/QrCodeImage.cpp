/*
 * Encodes text with libqrencode and paints one black square for each dark module; light modules
 * and the quiet zone are the white background left as it is.
 */
#include "pairing/QrCodeImage.h"

#include <QPainter>
#include <memory>
#include <qrencode.h>

namespace QrCodeImage {

namespace {
constexpr int pixelsPerModule = 6;
constexpr int quietModules = 4;
} // namespace

QImage render(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // Version 0 lets the library pick the smallest symbol that fits. The pointer frees the symbol
    // on every way out.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(utf8.size()),
                          reinterpret_cast<const unsigned char*>(utf8.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) {
        return {};
    }
    // The quiet zone counts on both sides: a symbol 21 modules wide gives (21 + 8) * 6 = 174
    // pixels.
    const int side = (code->width + 2 * quietModules) * pixelsPerModule;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int row = 0; row < code->width; ++row) {
        for (int column = 0; column < code->width; ++column) {
            // The low bit of each module byte is its colour; the other bits describe its role.
            if (code->data[row * code->width + column] & 1) {
                // Modules lie row by row in data, and the quiet zone shifts them: column 0 starts
                // at pixel 24.
                painter.fillRect((column + quietModules) * pixelsPerModule,
                                 (row + quietModules) * pixelsPerModule, pixelsPerModule,
                                 pixelsPerModule, Qt::black);
            }
        }
    }
    return image;
}

} // namespace QrCodeImage
