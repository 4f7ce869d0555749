/*
 * Decodes hexadecimal text two digits at a time and gives up at the first character that is not a
 * digit.
 */
#include "pairing/DecodeHex.h"

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::optional<QByteArray> decodeHex(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() % 2 != 0) {
        return std::nullopt;
    }
    QByteArray bytes;
    bytes.reserve(utf8.size() / 2);
    for (qsizetype i = 0; i < utf8.size(); i += 2) {
        // A non-ASCII character can pass the even-length test, as its UTF-8 form may take two
        // bytes, but hexDigit returns -1 for those.
        const int high = hexDigit(utf8[i]);
        const int low = hexDigit(utf8[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.append(static_cast<char>(high << 4 | low));
    }
    return bytes;
}
