/*
 * Checks address text part by part, with isHostAddress building on isAddress and then judging only
 * the first part.
 */
#include "pairing/IPv4Text.h"

#include <QList>

namespace IPv4Text {

bool isAddress(QStringView text) {
    const auto parts = text.split(u'.');
    if (parts.size() != 4) {
        return false;
    }
    for (const QStringView part : parts) {
        // Three characters at most keep value at 999 or less, so the sum below cannot overflow;
        // "01" is refused but "0" passes.
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.front() == u'0')) {
            return false;
        }
        int value = 0;
        for (const QChar c : part) {
            if (c < u'0' || c > u'9') {
                return false;
            }
            value = value * 10 + (c.unicode() - u'0');
        }
        if (value > 255) {
            return false;
        }
    }
    return true;
}

bool isHostAddress(QStringView text) {
    if (!isAddress(text)) {
        return false;
    }
    const int first = text.left(text.indexOf(u'.')).toInt();
    return first != 0 && first < 224;
}

} // namespace IPv4Text
