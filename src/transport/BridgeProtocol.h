#pragma once

#include <cstdint>

// Values the desktop and the phone bridge app must agree on. The simulated phone bridge includes
// this header too, so both sides cannot drift apart.
namespace BridgeProtocol {

// TCP port of the bridge's tunnel service (TLS, then the glasses' debug-bridge byte stream).
constexpr std::uint16_t bridgePort = 37843;
// TCP port of the bridge's input service (TLS, then 12-byte event records).
constexpr std::uint16_t inputPort = 37844;
// The one byte the bridge answers after a correct secret, on both services.
constexpr std::uint8_t acceptanceByte = 0x01;
// Lengths of the pairing code: SHA-256 of the leaf certificate's DER, then the secret.
constexpr int fingerprintLength = 32;
constexpr int secretLength = 16;
constexpr int pairingCodeLength = fingerprintLength + secretLength;

// The desktop invitation: the tag of its QR payload, and the additional data and the one-byte
// plaintext of the two AES-256-GCM messages (the phone's sealed pairing code, the desktop's
// sealed acknowledgement).
constexpr char invitationTag[] = "tavik-desktop/1";
constexpr char pairContextLabel[] = "tavik-desktop-pair/1";
constexpr char acknowledgementContextLabel[] = "tavik-desktop-ok/1";
constexpr std::uint8_t acknowledgementValue = 0x06;
static_assert(sizeof(pairContextLabel) - 1 == 20 && sizeof(acknowledgementContextLabel) - 1 == 18);
// AES-GCM combined layout: nonce, ciphertext, tag.
constexpr int invitationKeyLength = 32;
constexpr int sealedNonceLength = 12;
constexpr int sealedTagLength = 16;
constexpr int sealedPairingLength = sealedNonceLength + pairingCodeLength + sealedTagLength;
constexpr int sealedAcknowledgementLength = sealedNonceLength + 1 + sealedTagLength;
static_assert(sealedPairingLength == 76 && sealedAcknowledgementLength == 29);

} // namespace BridgeProtocol
