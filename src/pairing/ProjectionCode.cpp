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
    image.convertTo(QImage::Format_Grayscale8);
    const ZXing::ImageView view(image.constBits(), image.width(), image.height(),
                                ZXing::ImageFormat::Lum, static_cast<int>(image.bytesPerLine()));
    const auto results =
        ZXing::ReadBarcodes(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
    std::vector<std::optional<QString>> payloads;
    payloads.reserve(results.size());
    for (const auto& result : results) {
        const std::string text = result.text();
        payloads.push_back(text.empty() ? std::nullopt
                                        : std::optional(QString::fromStdString(text)));
    }
    return recognize(payloads);
}

bool ProjectionCode::isWebCode(const QString& text) {
    static const QRegularExpression path(QStringLiteral("^/[0-9a-f]{32}/$"));
    const QUrl url(text, QUrl::StrictMode);
    const int port = url.port();
    return url.isValid() && url.scheme() == QLatin1String("http") &&
           IPv4Text::isAddress(url.host()) && port >= 1 && port <= 65535 &&
           url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment() &&
           path.match(url.path(QUrl::FullyEncoded)).hasMatch();
}
