/*
 * Reads an address and a pairing code as a person would type them and compares the outcome, which
 * is either a pairing or one complete message for the user. A single parameterised test serves two
 * tables. The first varies the address beside a good code, the second varies the code beside a
 * good address, and one row breaks both to fix which part is reported.
 */
#include "pairing/ManualPairing.h"

#include <gtest/gtest.h>

namespace {

// 16 characters repeated 6 times give 96 hex digits, which decode to the 48 bytes below. The order
// of these constants matters, as later ones are built from earlier ones during start-up.
const QString digits = QStringLiteral("0123456789abcdef").repeated(6);
const QByteArray bytes = QByteArray::fromHex(digits.toLatin1());
const QString copyAddress = QStringLiteral("请照抄Qorvi眼镜投屏安卓助手「其他连接方式」里的地址。");

struct TypedCase {
    const char* name;
    QString address;
    QString code;
    QString result; // the address of the pairing, or the whole message
    // Selects which alternative the reader must return, and with it the meaning of result.
    bool pairs;
};

class ManualPairingRead : public testing::TestWithParam<TypedCase> {};

TEST_P(ManualPairingRead, NamesWhatIsWrongOrGivesThePairing) {
    const TypedCase& c = GetParam();
    const auto typed = ManualPairing::read(c.address, c.code);
    if (c.pairs) {
        const auto* pairing = std::get_if<Pairing>(&typed);
        // The streamed text is evaluated on failure alone, when the variant holds the message;
        // reading it after success would throw.
        ASSERT_NE(pairing, nullptr) << std::get<QString>(typed).toStdString();
        EXPECT_EQ(pairing->addresses, QStringList{c.result});
        EXPECT_EQ(pairing->code, bytes);
    } else {
        // Has to be an ASSERT: std::get on the other alternative would throw and hide the name of
        // the case.
        ASSERT_TRUE(std::holds_alternative<QString>(typed)) << c.name;
        EXPECT_EQ(std::get<QString>(typed), c.result);
    }
}

const QString phone = QStringLiteral("192.168.1.20");
const QString wrongPort = QStringLiteral("端口只能是 37843，也可以不写端口。");
const QString notIPv4 = QStringLiteral("手机地址应是 IPv4 地址，例如 192.168.1.20。") + copyAddress;

INSTANTIATE_TEST_SUITE_P(
    Addresses, ManualPairingRead,
    testing::Values(
        TypedCase{"plain", phone, digits, phone, true},
        TypedCase{"bridgePortDropped", QStringLiteral(" 192.168.1.20:37843\n"), digits, phone,
                  true},
        TypedCase{"loopback", QStringLiteral("127.151.223.93"), digits,
                  QStringLiteral("127.151.223.93"), true},
        TypedCase{"otherPort", QStringLiteral("127.151.223.93:5555"), digits, wrongPort, false},
        TypedCase{"emptyPort", QStringLiteral("192.168.1.20:"), digits, wrongPort, false},
        TypedCase{"portNotANumber", QStringLiteral("192.168.1.20:abc"), digits, wrongPort, false},
        TypedCase{"empty", QStringLiteral("  "), digits, QStringLiteral("请输入手机地址。"), false},
        TypedCase{"hostName", QStringLiteral("phone.local"), digits, notIPv4, false},
        TypedCase{"hostNameWithPort", QStringLiteral("phone.local:37843"), digits, notIPv4, false},
        TypedCase{"ipv6", QStringLiteral("fe80::1"), digits, notIPv4, false},
        TypedCase{"threeParts", QStringLiteral("192.168.1"), digits, notIPv4, false},
        TypedCase{"unspecified", QStringLiteral("0.0.0.0"), digits,
                  QStringLiteral("0.0.0.0 不可能是手机的地址。") + copyAddress, false},
        TypedCase{"broadcastWithBridgePort", QStringLiteral("255.255.255.255:37843"), digits,
                  QStringLiteral("255.255.255.255 不可能是手机的地址。") + copyAddress, false},
        TypedCase{"multicast", QStringLiteral("224.0.0.251"), digits,
                  QStringLiteral("224.0.0.251 不可能是手机的地址。") + copyAddress, false},
        // The address is judged first.
        TypedCase{"badAddressAndBadCode", QStringLiteral("phone"), QString(), notIPv4, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Characters are judged before length: "ab", an emoji and 96 digits are too long, yet the message
// names the emoji, quoted whole although it takes two UTF-16 units. Lengths are counted in digits,
// so 95 is reported as 95. The name "empty" may recur here because the suite prefix differs.
INSTANTIATE_TEST_SUITE_P(
    Codes, ManualPairingRead,
    testing::Values(
        TypedCase{"spacesTabsAndDashes", phone,
                  digits.left(32) + QStringLiteral(" \t") + digits.mid(32, 32) +
                      QStringLiteral("-") + digits.mid(64).toUpper(),
                  phone, true},
        TypedCase{"empty", phone, QStringLiteral(" - "),
                  QStringLiteral("请输入配对码。请从Qorvi眼镜投屏安卓助手「其他连接方式」复制。"),
                  false},
        TypedCase{"letterOutsideHex", phone, digits.left(40) + QStringLiteral("o") + digits.mid(41),
                  QStringLiteral("配对码只含数字 0-9 和字母 a-f，不含「o」。"), false},
        TypedCase{"twoUnitCharacter", phone, QStringLiteral("ab\U0001F600") + digits,
                  QStringLiteral("配对码只含数字 0-9 和字母 a-f，不含「\U0001F600」。"), false},
        TypedCase{"short", phone, digits.left(94),
                  QStringLiteral("配对码只有 94 位，完整的配对码有 96 位。"
                                 "请从Qorvi眼镜投屏安卓助手「其他连接方式」复制完整配对码。"),
                  false},
        TypedCase{"odd", phone, digits.left(95),
                  QStringLiteral("配对码只有 95 位，完整的配对码有 96 位。"
                                 "请从Qorvi眼镜投屏安卓助手「其他连接方式」复制完整配对码。"),
                  false},
        TypedCase{"long", phone, digits + QStringLiteral("ab"),
                  QStringLiteral("配对码有 98 位，完整的配对码只有 96 位。请只复制配对码本身。"),
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
