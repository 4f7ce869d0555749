#pragma once

#include <QByteArray>
#include <optional>

// AES-256-GCM in the combined layout of a sealed box: 12-byte nonce, ciphertext, 16-byte tag.
namespace SealedBox {

// 32 random bytes from OpenSSL's generator; empty when it fails.
QByteArray randomKey();

// Seals plaintext under a 32-byte key with a fresh random nonce; none when OpenSSL fails.
std::optional<QByteArray> seal(const QByteArray& key, const QByteArray& plaintext,
                               const QByteArray& additionalData);

// The plaintext, or none when the box is too short or the tag does not verify (another key,
// other additional data, a changed byte).
std::optional<QByteArray> open(const QByteArray& key, const QByteArray& box,
                               const QByteArray& additionalData);

} // namespace SealedBox
