/*
 * Finds QR codes in a picture and decides what they mean. readImage turns a file into grey pixels,
 * readPayloads decodes the codes in them, and recognize picks the result. The last two also serve
 * a caller that already has luma pixels, such as a camera frame.
 */
#include "pairing/ProjectionCode.h"

#include "pairing/IPv4Text.h"

#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QUrl>
#include <ZXing/ReadBarcode.h>
#include <stdexcept>

std::optional<ProjectionCode>
ProjectionCode::recognize(const std::vector<std::optional<QString>>& payloads) {
    // Remembered instead of returned at once, so that a web code followed by a pairing still gives
    // the pairing.
    bool sawWebCode = false;
    for (const auto& payload : payloads) {
        if (!payload) {
            continue;
        }
        if (auto pairing = Pairing::parse(*payload)) {
            return ProjectionCode{std::move(*pairing)};
        }
        sawWebCode = sawWebCode || isWebCode(*payload);
    }
    if (sawWebCode) {
        return ProjectionCode{WebCode{}};
    }
    return std::nullopt;
}

std::optional<ProjectionCode> ProjectionCode::readImage(const QString& path) {
    QImageReader reader(path);
    QImage image = reader.read();
    if (image.isNull()) {
        throw std::runtime_error(reader.errorString().toStdString());
    }
    // One byte per pixel is the layout readPayloads expects.
    image.convertTo(QImage::Format_Grayscale8);
    // QImage pads its rows to four bytes, so the stride can exceed the width: 101 pixels take 104
    // bytes.
    return recognize(readPayloads(image.constBits(), image.width(), image.height(),
                                  static_cast<int>(image.bytesPerLine())));
}

std::vector<std::optional<QString>>
ProjectionCode::readPayloads(const std::uint8_t* luma, int width, int height, int stride) {
    // The view refers to the caller's pixels without copying them, so luma must stay valid until
    // decoding is done.
    const ZXing::ImageView view(luma, width, height, ZXing::ImageFormat::Lum, stride);
    const auto results =
        ZXing::ReadBarcodes(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
    std::vector<std::optional<QString>> payloads;
    payloads.reserve(results.size());
    for (const auto& result : results) {
        const std::string text = result.text();
        // A code without text keeps its place as a missing payload, which recognize skips.
        payloads.push_back(text.empty() ? std::nullopt
                                        : std::optional(QString::fromStdString(text)));
    }
    return payloads;
}

bool ProjectionCode::isWebCode(const QString& text) {
    // Scheme, host and path are checked as written: QUrl lower-cases the scheme, widens short
    // and octal IPv4 forms ("10.1" becomes 10.0.0.1) and decodes escaped digits in the path. The
    // form also leaves no room for a user, a password, a query or a fragment.
    static const QRegularExpression form(
        QStringLiteral("^http://([^/?#@:\\[\\]]*):[0-9]+(/[0-9a-f]{32}/)$"));
    const auto match = form.match(text);
    const QUrl url(text, QUrl::StrictMode);
    const int port = url.port();
    // The pattern lets any run of digits through as the port, so the range is checked on the
    // number: 0 fails, and so does the -1 that QUrl gives when it has no port.
    return match.hasMatch() && url.isValid() && IPv4Text::isAddress(match.capturedView(1)) &&
           port >= 1 && port <= 65535;
}
