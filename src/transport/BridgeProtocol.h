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

} // namespace BridgeProtocol
