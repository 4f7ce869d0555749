/*
 * Removes separators only; any other character stays, so the caller must still check for
 * hexadecimal digits.
 */
#include "pairing/PairingCodeDigits.h"

QString pairingCodeDigits(const QString& text) {
    QString digits;
    digits.reserve(text.size());
    for (const QChar c : text) {
        if (!c.isSpace() && c.category() != QChar::Punctuation_Dash) {
            digits += c;
        }
    }
    return digits;
}
