/*
 * Seals and opens byte strings with AES-256-GCM through OpenSSL. Both directions start with begin,
 * so cipher, nonce, key and additional data are set in the same order. seal writes nonce,
 * ciphertext and tag into one buffer, and open finds them again at the same offsets. A failed step
 * gives none, without saying which step it was.
 */
#include "pairing/SealedBox.h"

#include "transport/BridgeProtocol.h"

#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace SealedBox {

namespace {

using Context = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

constexpr int nonceLength = BridgeProtocol::sealedNonceLength;
constexpr int tagLength = BridgeProtocol::sealedTagLength;

const unsigned char* bytes(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}

// data() detaches a shared array, so writing through this pointer changes this array alone; the
// const overload reads without a copy.
unsigned char* bytes(QByteArray& data) {
    return reinterpret_cast<unsigned char*>(data.data());
}

// Sets the cipher, the 12-byte nonce and the key, then feeds the additional data.
bool begin(EVP_CIPHER_CTX* context, bool encrypt, const QByteArray& key, const unsigned char* nonce,
           const QByteArray& additionalData) {
    int length = 0;
    // The chain stops at the first failure. The key's size comes first because OpenSSL reads 32
    // bytes whatever the array holds. The nonce length must be set before the call that passes the
    // nonce, and the update without an output buffer authenticates its input without encrypting
    // it.
    return key.size() == BridgeProtocol::invitationKeyLength &&
           EVP_CipherInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt) == 1 &&
           EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, nonceLength, nullptr) == 1 &&
           EVP_CipherInit_ex(context, nullptr, nullptr, bytes(key), nonce, encrypt) == 1 &&
           EVP_CipherUpdate(context, nullptr, &length, bytes(additionalData),
                            static_cast<int>(additionalData.size())) == 1;
}

} // namespace

QByteArray randomKey() {
    QByteArray key(BridgeProtocol::invitationKeyLength, Qt::Uninitialized);
    // The buffer starts uninitialized, so it is handed out only when the generator reports
    // success.
    return RAND_bytes(bytes(key), static_cast<int>(key.size())) == 1 ? key : QByteArray();
}

std::optional<QByteArray> seal(const QByteArray& key, const QByteArray& plaintext,
                               const QByteArray& additionalData) {
    // Sized once for all three parts: 48 bytes of text give 12 + 48 + 16 = 76. The pointers below
    // point into it, so it must not be resized before the end.
    QByteArray box(nonceLength + plaintext.size() + tagLength, Qt::Uninitialized);
    unsigned char* nonce = bytes(box);
    unsigned char* ciphertext = nonce + nonceLength;
    const Context context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    int finalLength = 0;
    // The nonce must be new for each box, since repeating one under the same key breaks GCM. The
    // tag exists only after the final step, so it is fetched last and put right behind the
    // ciphertext.
    if (!context || RAND_bytes(nonce, nonceLength) != 1 ||
        !begin(context.get(), true, key, nonce, additionalData) ||
        EVP_CipherUpdate(context.get(), ciphertext, &length, bytes(plaintext),
                         static_cast<int>(plaintext.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), ciphertext + length, &finalLength) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tagLength,
                            ciphertext + plaintext.size()) != 1) {
        return std::nullopt;
    }
    return box;
}

std::optional<QByteArray> open(const QByteArray& key, const QByteArray& box,
                               const QByteArray& additionalData) {
    // Keeps textLength from going negative and the reads inside the box; exactly 28 bytes is a box
    // with empty text.
    if (box.size() < nonceLength + tagLength) {
        return std::nullopt;
    }
    const qsizetype textLength = box.size() - nonceLength - tagLength;
    QByteArray plaintext(textLength, Qt::Uninitialized);
    // A copy, because the control call takes a pointer to writable memory.
    QByteArray tag = box.right(tagLength);
    const Context context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    int finalLength = 0;
    // The tag is checked by the final step; no plaintext is handed out before it passes.
    if (!context || !begin(context.get(), false, key, bytes(box), additionalData) ||
        EVP_CipherUpdate(context.get(), bytes(plaintext), &length, bytes(box) + nonceLength,
                         static_cast<int>(textLength)) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagLength, tag.data()) != 1 ||
        EVP_CipherFinal_ex(context.get(), bytes(plaintext) + length, &finalLength) != 1) {
        return std::nullopt;
    }
    return plaintext;
}

} // namespace SealedBox
