/*
 * Turns the two typed fields into a Pairing or the first problem found, the address being judged
 * before the code. Each helper returns a message, empty when nothing is wrong, and hands its
 * cleaned value out through a reference. read uses those values only after both messages came back
 * empty.
 */
#include "pairing/ManualPairing.h"

#include "pairing/DecodeHex.h"
#include "pairing/IPv4Text.h"
#include "pairing/PairingCodeDigits.h"
#include "transport/BridgeProtocol.h"

#include <optional>

namespace {

// Two digits for each byte, so 48 bytes make 96. The messages below write 96 out and must change
// with it.
constexpr qsizetype codeDigits = 2 * BridgeProtocol::pairingCodeLength;

bool isHexDigit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// What is wrong with the typed address (empty: nothing), and the address without the bridge's
// port.
QString addressProblem(const QString& typed, QString& host) {
    const QString text = typed.trimmed();
    if (text.isEmpty()) {
        return QStringLiteral("请输入手机地址。");
    }
    // Without a split below, the whole text counts as the host.
    host = text;
    std::optional<QString> port;
    if (const qsizetype colon = text.lastIndexOf(u':');
        colon >= 0 && IPv4Text::isAddress(text.left(colon))) {
        host = text.left(colon);
        port = text.mid(colon + 1);
    }
    if (!IPv4Text::isAddress(host)) {
        return QStringLiteral("手机地址应是 IPv4 地址，例如 192.168.1.20。"
                              "请照抄Qorvi眼镜投屏安卓助手「其他连接方式」里的地址。");
    }
    // Compared as text, so a bare colon at the end (an empty port) or a leading zero is refused
    // too.
    if (port && *port != QString::number(BridgeProtocol::bridgePort)) {
        return QStringLiteral("端口只能是 37843，也可以不写端口。");
    }
    if (!IPv4Text::isHostAddress(host)) {
        return QStringLiteral(
                   "%1 不可能是手机的地址。请照抄Qorvi眼镜投屏安卓助手「其他连接方式」里的地址。")
            .arg(host);
    }
    return {};
}

// What is wrong with the typed code (empty: nothing), and its bytes.
QString codeProblem(const QString& typed, QByteArray& bytes) {
    const QString digits = pairingCodeDigits(typed);
    if (digits.isEmpty()) {
        return QStringLiteral("请输入配对码。请从Qorvi眼镜投屏安卓助手「其他连接方式」复制。");
    }
    // Runs before the length checks, so a stray character is named instead of being counted as a
    // digit.
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (!isHexDigit(digits[i])) {
            // The whole character, also when it takes two UTF-16 units.
            const qsizetype length = digits[i].isHighSurrogate() && i + 1 < digits.size() ? 2 : 1;
            return QStringLiteral("配对码只含数字 0-9 和字母 a-f，不含「%1」。")
                .arg(digits.mid(i, length));
        }
    }
    if (digits.size() < codeDigits) {
        return QStringLiteral("配对码只有 %1 位，完整的配对码有 96 位。"
                              "请从Qorvi眼镜投屏安卓助手「其他连接方式」复制完整配对码。")
            .arg(digits.size());
    }
    if (digits.size() > codeDigits) {
        return QStringLiteral("配对码有 %1 位，完整的配对码只有 96 位。请只复制配对码本身。")
            .arg(digits.size());
    }
    // Dereferenced without a test because the checks above leave exactly 96 hexadecimal digits.
    bytes = *decodeHex(digits);
    return {};
}

} // namespace

std::variant<Pairing, QString> ManualPairing::read(const QString& address, const QString& code) {
    QString host;
    QByteArray bytes;
    if (QString problem = addressProblem(address, host); !problem.isEmpty()) {
        return problem;
    }
    if (QString problem = codeProblem(code, bytes); !problem.isEmpty()) {
        return problem;
    }
    return Pairing{{host}, bytes};
}
