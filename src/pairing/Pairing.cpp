/*
 * Takes a QR payload apart and accepts it only as a whole; one bad field or address gives none,
 * without saying which.
 */
#include "pairing/Pairing.h"

#include "pairing/DecodeHex.h"
#include "pairing/IPv4Text.h"
#include "transport/BridgeProtocol.h"

namespace {
constexpr auto tag = QLatin1String("tavik-bridge/1");
constexpr qsizetype maximumAddresses = 8;
} // namespace

std::optional<Pairing> Pairing::parse(const QString& text) {
    // Empty pieces are kept so that a trailing "|" makes four pieces and fails the count.
    const QStringList pieces = text.split(u'|', Qt::KeepEmptyParts);
    if (pieces.size() != 3 || pieces[0] != tag) {
        return std::nullopt;
    }
    // Empty pieces are skipped here, so "a,,b" counts as two addresses.
    const QStringList addresses = pieces[1].split(u',', Qt::SkipEmptyParts);
    if (addresses.isEmpty() || addresses.size() > maximumAddresses) {
        return std::nullopt;
    }
    for (const QString& address : addresses) {
        if (!IPv4Text::isHostAddress(address)) {
            return std::nullopt;
        }
    }
    QString digits = pieces[2];
    digits.remove(u'-');
    // decodeHex may give none, so that is tested before the size.
    const auto code = decodeHex(digits);
    if (!code || code->size() != BridgeProtocol::pairingCodeLength) {
        return std::nullopt;
    }
    return Pairing{addresses, *code};
}
