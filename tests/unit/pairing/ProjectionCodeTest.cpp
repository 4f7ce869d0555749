/*
 * Decides whether scanned texts hold a pairing, a browser address or nothing useful, first from
 * plain strings and then from picture files. Two base texts feed both parts: the string cases edit
 * the browser address one detail at a time, and the picture cases draw the texts as real QR codes
 * and read them back. A pairing takes precedence wherever it stands. A readable picture without
 * codes gives no result, while an unreadable file throws.
 */
#include "pairing/ProjectionCode.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <gtest/gtest.h>

namespace {

// Two addresses and 96 digits make a payload that the pairing parser accepts; isPairing relies on
// that.
const QString pairingText =
    QStringLiteral("tavik-bridge/1|192.168.1.20,10.0.0.7|") + QString(96, QLatin1Char('a'));
// The accepted shape: http, a dotted IPv4 host, an explicit port, 32 lower-case hex digits and a
// closing slash.
const QString webText =
    QStringLiteral("http://192.168.1.20:8080/0123456789abcdef0123456789abcdef/");

bool isWebCode(const std::optional<ProjectionCode>& code) {
    return code && std::holds_alternative<ProjectionCode::WebCode>(code->value);
}

bool isPairing(const std::optional<ProjectionCode>& code) {
    // Also compares the content. The right side is an optional, so if the parser refused
    // pairingText the comparison would be false instead of passing unnoticed.
    return code && std::holds_alternative<Pairing>(code->value) &&
           std::get<Pairing>(code->value) == Pairing::parse(pairingText);
}

struct WebCase {
    const char* name;
    QString text;
    bool webCode;
};

class WebCodeRecognition : public testing::TestWithParam<WebCase> {};

TEST_P(WebCodeRecognition, TellsBrowserCodesApart) {
    const auto code = ProjectionCode::recognize({GetParam().text});
    EXPECT_EQ(isWebCode(code), GetParam().webCode);
    if (!GetParam().webCode) {
        // A refused address must give nothing at all, not some other kind of code.
        EXPECT_FALSE(code.has_value());
    }
}

// replace and remove change a string in place, hence the QString copies of webText. Several rows
// are texts that a forgiving URL parser would repair: "/%30123" decodes to the accepted "/0123",
// and "HTTP:" is the same scheme in capitals. For 31 digits the final "f/" is removed and the
// slash put back. Ports are tested at 0, 65535 and 65536.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebCodeRecognition,
    testing::Values(
        WebCase{"plain", webText, true},
        WebCase{"secureScheme",
                QString(webText).replace(QStringLiteral("http:"), QStringLiteral("https:")), false},
        WebCase{"noPort", QString(webText).remove(QStringLiteral(":8080")), false},
        WebCase{
            "hostName",
            QString(webText).replace(QStringLiteral("192.168.1.20"), QStringLiteral("phone.local")),
            false},
        WebCase{"upperCaseDigits",
                QString(webText).replace(QStringLiteral("abcdef"), QStringLiteral("ABCDEF")),
                false},
        WebCase{"query", webText + QStringLiteral("?a=1"), false},
        WebCase{"fragment", webText + QStringLiteral("#top"), false},
        WebCase{"user", QString(webText).replace(QStringLiteral("//"), QStringLiteral("//me@")),
                false},
        WebCase{"noFinalSlash", webText.chopped(1), false},
        WebCase{"31Digits", QString(webText).remove(QStringLiteral("f/")) + QStringLiteral("/"),
                false},
        WebCase{"upperCaseScheme",
                QString(webText).replace(QStringLiteral("http:"), QStringLiteral("HTTP:")), false},
        // Short and zero-padded hosts are IPv4 only to a lenient parser.
        WebCase{
            "shortHost",
            QString(webText).replace(QStringLiteral("192.168.1.20"), QStringLiteral("192.168.1")),
            false},
        WebCase{"zeroPaddedHost",
                QString(webText).replace(QStringLiteral("1.20"), QStringLiteral("1.020")), false},
        WebCase{"escapedDigitInPath",
                QString(webText).replace(QStringLiteral("/0123"), QStringLiteral("/%30123")),
                false},
        WebCase{"portZero", QString(webText).replace(QStringLiteral("8080"), QStringLiteral("0")),
                false},
        WebCase{"portAbove65535",
                QString(webText).replace(QStringLiteral("8080"), QStringLiteral("65536")), false},
        WebCase{"highestPort",
                QString(webText).replace(QStringLiteral("8080"), QStringLiteral("65535")), true},
        WebCase{"notAUrl", QStringLiteral("hello"), false}),
    [](const auto& info) { return std::string(info.param.name); });

// Both orders are tried, so taking the first usable text would fail. An empty optional stands for
// a code without text and must not stop the search.
TEST(Recognize, PairingWinsOverWebCodeInEitherOrderAndMissingPayloadsAreSkipped) {
    EXPECT_TRUE(isPairing(ProjectionCode::recognize({webText, pairingText})));
    EXPECT_TRUE(isPairing(ProjectionCode::recognize({pairingText, webText})));
    EXPECT_TRUE(isPairing(ProjectionCode::recognize({std::nullopt, pairingText})));
    EXPECT_TRUE(isWebCode(ProjectionCode::recognize({QStringLiteral("x"), webText})));
    EXPECT_FALSE(ProjectionCode::recognize({std::nullopt, QStringLiteral("x")}).has_value());
    EXPECT_FALSE(ProjectionCode::recognize({}).has_value());
}

// Draws the given payloads as QR codes side by side, left to right, on a white picture.
QString qrImage(const QString& name, const QStringList& payloads) {
    constexpr int side = 300;
    // One payload gives 340 × 340 pixels and two give 640 × 340. The minimum of one slot keeps the
    // picture a normal size when there are no payloads, which is the blank case.
    QImage image(side * std::max<int>(1, static_cast<int>(payloads.size())) + 40, side + 40,
                 QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int i = 0; i < payloads.size(); ++i) {
        // The margin of 4 modules is the quiet zone a QR reader needs around a symbol. A 280-pixel
        // code in a 300-pixel slot leaves 20 white pixels between neighbours.
        const auto matrix = ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode)
                                .setMargin(4)
                                .encode(payloads[i].toStdString(), side - 20, side - 20);
        for (int y = 0; y < matrix.height(); ++y) {
            for (int x = 0; x < matrix.width(); ++x) {
                if (matrix.get(x, y)) {
                    painter.fillRect(20 + i * side + x, 20 + y, 1, 1, Qt::black);
                }
            }
        }
    }
    // Painting has to be finished before the image is saved.
    painter.end();
    const QString path =
        TestSupport::scratchFolder() + QLatin1Char('/') + name + QStringLiteral(".png");
    // EXPECT, because an ASSERT returns without a value and would not compile in a function that
    // returns a string.
    EXPECT_TRUE(image.save(path));
    return path;
}

TEST(ReadImage, RecognisesGeneratedCodes) {
    EXPECT_TRUE(
        isPairing(ProjectionCode::readImage(qrImage(QStringLiteral("pairing"), {pairingText}))));
    EXPECT_TRUE(isWebCode(ProjectionCode::readImage(qrImage(QStringLiteral("web"), {webText}))));
    // The codes lie left to right in list order, so these two pictures repeat the either-order
    // rule for a real scan.
    EXPECT_TRUE(isPairing(
        ProjectionCode::readImage(qrImage(QStringLiteral("webFirst"), {webText, pairingText}))));
    EXPECT_TRUE(isPairing(ProjectionCode::readImage(
        qrImage(QStringLiteral("pairingFirst"), {pairingText, webText}))));
    EXPECT_FALSE(ProjectionCode::readImage(qrImage(QStringLiteral("blank"), {})).has_value());
}

// The .png name promises a picture but the content is text, so the extension cannot decide. A path
// that does not exist must throw the same type.
TEST(ReadImage, ThrowsForAFileThatIsNotAnImage) {
    const QString path = TestSupport::scratchFolder() + QStringLiteral("/notes.png");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is text, not a picture\n");
    // Closing writes out the buffered text, so the reader below finds it in the file.
    file.close();
    EXPECT_THROW(ProjectionCode::readImage(path), std::runtime_error);
    EXPECT_THROW(ProjectionCode::readImage(path + QStringLiteral(".missing")), std::runtime_error);
}

} // namespace
