/*
 * Makes random session ids and checks printed port numbers, keeping no session state.
 */
#include "server/ScrcpySession.h"

#include <QRandomGenerator>
#include <QRegularExpression>

namespace ScrcpySession {

QString makeScid() {
    // The upper bound is exclusive, so zero never occurs.
    const quint32 value = QRandomGenerator::global()->bounded(1U, 0x80000000U);
    return QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0'));
}

std::optional<quint16> portNumber(const QString& text) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(text).hasMatch()) {
        return std::nullopt;
    }
    // 70000 passes the pattern and is refused below.
    const uint value = text.toUInt();
    if (value == 0 || value > 0xFFFF) {
        return std::nullopt;
    }
    return quint16(value);
}

} // namespace ScrcpySession
