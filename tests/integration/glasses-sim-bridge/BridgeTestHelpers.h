#pragma once

#include "support/TestSupport.h"

#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <ZXing/ReadBarcode.h>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace BridgeTestHelpers {

using namespace std::chrono_literals;

using TestSupport::eventsNamed;

// Reads exactly count bytes, pumping the socket until they are there or the time runs out.
inline QByteArray readExactly(QAbstractSocket& socket, qint64 count,
                              std::chrono::milliseconds timeout = 10s) {
    QByteArray bytes;
    TestSupport::waitUntil(
        [&] {
            bytes += socket.read(count - bytes.size());
            return bytes.size() == count;
        },
        timeout);
    return bytes;
}

// A TLS client that trusts whatever certificate it gets: the tests check the pin themselves.
inline std::unique_ptr<QSslSocket> connectTls(const QString& address, quint16 port) {
    auto socket = std::make_unique<QSslSocket>();
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->connectToHostEncrypted(address, port);
    EXPECT_TRUE(socket->waitForEncrypted(10'000)) << socket->errorString().toStdString();
    return socket;
}

// The texts of the QR codes in a picture.
inline std::vector<std::string> decodeQr(const QImage& picture) {
    const QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
    const auto results = ZXing::ReadBarcodes(
        ZXing::ImageView(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                         static_cast<int>(gray.bytesPerLine())),
        ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
    std::vector<std::string> texts;
    for (const auto& result : results) {
        texts.push_back(result.text());
    }
    return texts;
}

} // namespace BridgeTestHelpers
