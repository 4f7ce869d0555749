#pragma once

#include <QString>

// A typed or pasted pairing code without its separators: every Unicode white-space character
// (the no-break and full-width spaces of pasted text and Chinese input methods included) and
// every dash (the ASCII "-" and its typographic and full-width forms) goes.
QString pairingCodeDigits(const QString& text);
