#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// What the desktop needs to reach the phone bridge: the phone's IPv4 addresses in try order and
// the 48-byte pairing code (certificate fingerprint, then the secret).
struct Pairing {
    QStringList addresses;
    QByteArray code;

    // Parses the phone's QR payload "tavik-bridge/1|addr,addr|hex code"; none when it is not one.
    static std::optional<Pairing> parse(const QString& text);

    bool operator==(const Pairing&) const = default;
};
