// The phone's QR payload, the browser code check and the typed address and code: text that comes
// from a picture or from the clipboard.
#include "pairing/DecodeHex.h"
#include "pairing/IPv4Text.h"
#include "pairing/Pairing.h"
#include "pairing/PairingCodeDigits.h"
#include "pairing/ProjectionCode.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    if (const auto pairing = Pairing::parse(text)) {
        // A payload that parses always names a usable session.
        if (pairing->addresses.isEmpty() || pairing->addresses.size() > 8 ||
            pairing->code.size() != 48) {
            __builtin_trap();
        }
        for (const QString& address : pairing->addresses) {
            if (!IPv4Text::isAddress(address)) {
                __builtin_trap();
            }
        }
    }
    // One payload, a missing one and the same text twice: the order rules of several codes.
    ProjectionCode::recognize({text});
    ProjectionCode::recognize({std::nullopt, text, text});

    if (const auto bytes = decodeHex(text)) {
        if (bytes->size() * 2 != text.size()) {
            __builtin_trap();
        }
    }
    IPv4Text::isAddress(text);
    // The typed code: separators of any script dropped, then the hex decoded.
    const QString digits = pairingCodeDigits(text);
    if (digits.size() > text.size()) {
        __builtin_trap();
    }
    decodeHex(digits);
    return 0;
}
