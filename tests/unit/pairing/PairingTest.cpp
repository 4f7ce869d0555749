/*
 * Parses the text payload of a pairing code into addresses and code bytes, and tests the hex
 * decoding beneath it separately. Small builders assemble payloads from a known 48-byte code, so a
 * row can alter one part and leave the rest valid. A refused payload is an empty optional; there
 * is no partial result, so one bad address spoils the whole payload.
 */
#include "pairing/Pairing.h"
#include "pairing/DecodeHex.h"

#include <gtest/gtest.h>

namespace {

// 48 bytes 0x00, 0x11, ... 0xff, 0x00, ... so every hex digit appears in both places of a byte.
QByteArray code() {
    QByteArray bytes;
    for (int i = 0; i < 48; ++i) {
        // Multiplying by 0x11 writes the same digit into both halves: 10 becomes 0xaa, and the
        // largest, 15, becomes 0xff, which still fits one byte.
        bytes.append(static_cast<char>((i % 16) * 0x11));
    }
    return bytes;
}

// The 96 lower-case digits of code(), used as the default third piece below.
const QString digits = QString::fromLatin1(code().toHex());

// Joins the three pieces with '|'. The address piece is inserted unchecked, so that callers can
// pass faulty lists as well.
QString payload(const QString& addresses, const QString& hex = digits) {
    return QStringLiteral("tavik-bridge/1|") + addresses + QLatin1Char('|') + hex;
}

// Positions refer to the undashed text and must be given in ascending order. With {1, 3, 5},
// "001122" turns into "00112-2", then "001-12-2", then "0-01-12-2". A position equal to the length
// appends a dash at the end.
QString dashed(QString hex, std::initializer_list<int> positions) {
    // Inserted from the back so earlier positions stay where they were.
    for (auto it = std::rbegin(positions); it != std::rend(positions); ++it) {
        hex.insert(*it, QLatin1Char('-'));
    }
    return hex;
}

struct PayloadCase {
    const char* name;
    QString text;
    std::optional<QStringList> addresses; // none: the payload is refused
};

class PairingParse : public testing::TestWithParam<PayloadCase> {};

TEST_P(PairingParse, YieldsTheAddressesAndCodeOrNothing) {
    const auto& testCase = GetParam();
    const auto pairing = Pairing::parse(testCase.text);
    if (!testCase.addresses) {
        EXPECT_FALSE(pairing.has_value()) << testCase.text.toStdString();
        // Leaves before the checks below, which dereference both optionals.
        return;
    }
    ASSERT_TRUE(pairing.has_value()) << testCase.text.toStdString();
    EXPECT_EQ(pairing->addresses, *testCase.addresses);
    // Accepted rows share the same expected bytes, so upper case and dashes must not change what
    // is decoded.
    EXPECT_EQ(pairing->code, code());
}

const QStringList one{QStringLiteral("192.168.1.20")};
const QStringList two{QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.7")};

QString addressList(int count) {
    QStringList list;
    for (int i = 1; i <= count; ++i) {
        list << QStringLiteral("10.0.0.%1").arg(i);
    }
    return list.join(QLatin1Char(','));
}

// Refused rows are built to fail for one reason. 94 and 98 digits are even, so the length must be
// what refuses them, and 95 digits plus 'g' has the right length, so the character must. Dashes
// inside the code are ignored, but a space is not. An empty item between commas is dropped,
// whereas a list with no address left is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, PairingParse,
    testing::Values(
        PayloadCase{"oneAddress", payload(one[0]), one},
        PayloadCase{"twoAddressesInOrder", payload(two.join(QLatin1Char(','))), two},
        PayloadCase{"upperCaseDigits", payload(one[0], digits.toUpper()), one},
        PayloadCase{"dashesAnywhere", payload(one[0], dashed(digits, {0, 1, 7, 8, 33, 95, 96})),
                    one},
        PayloadCase{"onlyDashesBetweenDigitsOfAByte", payload(one[0], dashed(digits, {1, 3, 5})),
                    one},
        PayloadCase{"emptyItemBetweenCommasDropped",
                    payload(QStringLiteral("192.168.1.20,,10.0.0.7")), two},
        PayloadCase{"eightAddresses", payload(addressList(8)),
                    addressList(8).split(QLatin1Char(','))},
        PayloadCase{"nineAddresses", payload(addressList(9)), std::nullopt},
        PayloadCase{"94Digits", payload(one[0], digits.left(94)), std::nullopt},
        PayloadCase{"98Digits", payload(one[0], digits + QStringLiteral("ab")), std::nullopt},
        PayloadCase{"nonHexCharacter", payload(one[0], digits.left(95) + QLatin1Char('g')),
                    std::nullopt},
        PayloadCase{"spaceInCode",
                    payload(one[0], digits.left(40) + QLatin1Char(' ') + digits.mid(40)),
                    std::nullopt},
        PayloadCase{"fourthPiece", payload(one[0]) + QStringLiteral("|x"), std::nullopt},
        PayloadCase{"missingThirdPiece", QStringLiteral("tavik-bridge/1|192.168.1.20"),
                    std::nullopt},
        PayloadCase{"otherVersion", QStringLiteral("tavik-bridge/2|192.168.1.20|") + digits,
                    std::nullopt},
        PayloadCase{"emptyAddressField", payload(QString()), std::nullopt},
        PayloadCase{"onlyCommas", payload(QStringLiteral(",,")), std::nullopt},
        PayloadCase{"addressWithPort", payload(QStringLiteral("192.168.1.20:37843")), std::nullopt},
        PayloadCase{"hostName", payload(QStringLiteral("phone.local")), std::nullopt},
        PayloadCase{"addressWithSpace", payload(QStringLiteral(" 192.168.1.20")), std::nullopt},
        PayloadCase{"ipv6Address", payload(QStringLiteral("fe80::1")), std::nullopt},
        PayloadCase{"octetAbove255", payload(QStringLiteral("192.168.1.256")), std::nullopt},
        PayloadCase{"threeOctets", payload(QStringLiteral("192.168.1")), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Addresses no phone can have: a payload naming one is refused as a whole, even beside a good
// one, since the desktop would dial it (itself, for 0.0.0.0).
INSTANTIATE_TEST_SUITE_P(
    Addresses, PairingParse,
    testing::Values(
        PayloadCase{"unspecified", payload(QStringLiteral("0.0.0.0")), std::nullopt},
        PayloadCase{"thisNetwork", payload(QStringLiteral("0.1.2.3")), std::nullopt},
        PayloadCase{"broadcast", payload(QStringLiteral("255.255.255.255")), std::nullopt},
        PayloadCase{"multicastLowest", payload(QStringLiteral("224.0.0.1")), std::nullopt},
        PayloadCase{"multicastHighest", payload(QStringLiteral("239.255.255.255")), std::nullopt},
        PayloadCase{"reserved", payload(QStringLiteral("240.0.0.1")), std::nullopt},
        PayloadCase{"unspecifiedBesideAGoodOne", payload(QStringLiteral("192.168.1.20,0.0.0.0")),
                    std::nullopt},
        PayloadCase{"lastBeforeMulticast", payload(QStringLiteral("223.255.255.254")),
                    QStringList{QStringLiteral("223.255.255.254")}},
        PayloadCase{"loopback", payload(QStringLiteral("127.0.0.1")),
                    QStringList{QStringLiteral("127.0.0.1")}},
        PayloadCase{"firstAfterThisNetwork", payload(QStringLiteral("1.0.0.1")),
                    QStringList{QStringLiteral("1.0.0.1")}}),
    [](const auto& info) { return std::string(info.param.name); });

struct HexCase {
    const char* name;
    QString text;
    // No value means refused. An empty array is a success, the result of decoding an empty text.
    std::optional<QByteArray> bytes;
};

class DecodeHex : public testing::TestWithParam<HexCase> {};

TEST_P(DecodeHex, DecodesPairsOrRefuses) {
    // Compares the optionals themselves, so a refusal and an empty result cannot be mistaken for
    // each other.
    EXPECT_EQ(decodeHex(GetParam().text), GetParam().bytes);
}

// "f0" must give 0xf0 and not 0x0f, which fixes the first digit as the high half. "+1" has an even
// length and would pass a number parser that accepts signs. Byte arrays are given with their
// length, so the expected size is explicit.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeHex,
    testing::Values(HexCase{"empty", QString(), QByteArray()},
                    HexCase{"mixedCase", QStringLiteral("0aFf7B"), QByteArray("\x0a\xff\x7b", 3)},
                    HexCase{"highHalfFirst", QStringLiteral("f0"), QByteArray("\xf0", 1)},
                    HexCase{"oddLength", QStringLiteral("abc"), std::nullopt},
                    HexCase{"nonHexPair", QStringLiteral("0g"), std::nullopt},
                    HexCase{"signInPair", QStringLiteral("+1"), std::nullopt},
                    // Two UTF-8 bytes of one character: even, but not digits.
                    HexCase{"nonAscii", QStringLiteral("é"), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
