/*
 * Checks that a pairing code survives the way from bytes to payload text, to a QR picture saved on
 * disk, and back to the same text.
 */
#include "bridge/PairingPayload.h"
#include "BridgeTestHelpers.h"
#include "support/TestSupport.h"

#include <QImage>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

using BridgeTestHelpers::decodeQr;

TEST(PairingPayload, TextRoundTripsThroughTheSavedQrPicture) {
    QByteArray code(48, '\0');
    for (int index = 0; index < code.size(); ++index) {
        // Runs from 0xF0 down in steps of 5 to 240 - 47 * 5 = 5, so all 48 bytes differ. Values
        // below 0x10, such as the last 05, reveal a hex encoder that drops leading zeros.
        code[index] = static_cast<char>(0xF0 - index * 5);
    }
    const QString text = PairingPayload::text({"192.168.1.20", "10.0.0.7"}, code);
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral("^tavik-bridge/1\\|192\\.168\\.1\\.20,10\\.0\\.0\\.7\\|[0-9a-f]{96}$"))
            .match(text)
            .hasMatch())
        << text.toStdString();
    EXPECT_EQ(QByteArray::fromHex(text.section(QLatin1Char('|'), 2).toLatin1()), code);

    const QImage picture = PairingPayload::qrImage(text);
    ASSERT_FALSE(picture.isNull());
    // A 4-module quiet zone of 6 px modules: the outer 24 px are white, the first module inside is
    // the black corner of a finder pattern.
    EXPECT_EQ(picture.width() % 6, 0);
    EXPECT_EQ(qGray(picture.pixel(23, 23)), 255);
    EXPECT_EQ(qGray(picture.pixel(24, 24)), 0);

    const QString path = TestSupport::scratchFolder() + QStringLiteral("/pairing.png");
    ASSERT_TRUE(picture.save(path));
    EXPECT_EQ(decodeQr(QImage(path)), std::vector<std::string>{text.toStdString()});
}

} // namespace
