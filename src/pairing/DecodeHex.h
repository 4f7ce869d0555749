#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Even-length hexadecimal text (either case) to bytes; none for anything else. Empty text gives
// empty bytes.
std::optional<QByteArray> decodeHex(const QString& text);
