/*
 * Builds the key, certificate and secret for one run with OpenSSL and hands them over as Qt types.
 * generate() makes an EC key, has selfSigned() wrap it in a certificate, then passes both to Qt as
 * PEM text held in memory. The fingerprint is taken from the same certificate object, so it
 * matches what the PEM carries. A failed key, certificate, PEM, DER or random step yields no
 * identity.
 */
#include "bridge/BridgeIdentity.h"

#include "transport/BridgeProtocol.h"

#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

namespace {

// Makes a C release function part of the deleter's type, so the owning pointers free their object
// on each early return.
template <auto release> struct Releaser {
    template <typename T> void operator()(T* object) const { release(object); }
};
using KeyPointer = std::unique_ptr<EVP_PKEY, Releaser<EVP_PKEY_free>>;
using CertificatePointer = std::unique_ptr<X509, Releaser<X509_free>>;
using BioPointer = std::unique_ptr<BIO, Releaser<BIO_free>>;

constexpr long validSeconds = 365L * 24 * 60 * 60;

QByteArray bioContents(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // Copies, because data points into memory the BIO owns and frees.
    return QByteArray(data, static_cast<qsizetype>(size));
}

CertificatePointer selfSigned(EVP_PKEY* key) {
    CertificatePointer certificate(X509_new());
    // X.509 counts versions from zero, so 2 means version 3.
    if (!certificate || X509_set_version(certificate.get(), 2) != 1) {
        return nullptr;
    }
    unsigned char serial[8];
    if (RAND_bytes(serial, sizeof serial) != 1) {
        return nullptr;
    }
    serial[0] &= 0x7F; // a positive serial number
    std::unique_ptr<BIGNUM, Releaser<BN_free>> number(BN_bin2bn(serial, sizeof serial, nullptr));
    if (!number || !BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate.get()))) {
        return nullptr;
    }
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), validSeconds);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    const auto* commonName = reinterpret_cast<const unsigned char*>("Qorvi glasses bridge");
    // The issuer is the subject itself, and the signature comes last because it covers the fields
    // set before it.
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, commonName, -1, -1, 0) != 1 ||
        X509_set_issuer_name(certificate.get(), name) != 1 ||
        X509_set_pubkey(certificate.get(), key) != 1 ||
        X509_sign(certificate.get(), key, EVP_sha256()) == 0) {
        return nullptr;
    }
    return certificate;
}

} // namespace

std::optional<BridgeIdentity> BridgeIdentity::generate() {
    KeyPointer key(EVP_EC_gen("P-256"));
    if (!key) {
        return std::nullopt;
    }
    const CertificatePointer certificate = selfSigned(key.get());
    if (!certificate) {
        return std::nullopt;
    }

    BioPointer certificatePem(BIO_new(BIO_s_mem()));
    BioPointer keyPem(BIO_new(BIO_s_mem()));
    // No cipher and no passphrase: the key text stays unencrypted in memory and QSslKey reads it
    // without one.
    if (!certificatePem || !keyPem ||
        PEM_write_bio_X509(certificatePem.get(), certificate.get()) != 1 ||
        PEM_write_bio_PrivateKey(keyPem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1) {
        return std::nullopt;
    }

    // A null pointer makes i2d_X509 allocate the buffer, which OPENSSL_free must release. SHA256
    // then writes 32 bytes, so fingerprintLength must not be smaller.
    unsigned char* der = nullptr;
    const int derLength = i2d_X509(certificate.get(), &der);
    if (derLength <= 0) {
        return std::nullopt;
    }
    QByteArray fingerprint(BridgeProtocol::fingerprintLength, Qt::Uninitialized);
    SHA256(der, static_cast<size_t>(derLength),
           reinterpret_cast<unsigned char*>(fingerprint.data()));
    OPENSSL_free(der);

    QByteArray secret(BridgeProtocol::secretLength, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(secret.data()), BridgeProtocol::secretLength) !=
        1) {
        return std::nullopt;
    }

    BridgeIdentity identity{QSslCertificate(bioContents(certificatePem.get()), QSsl::Pem),
                            QSslKey(bioContents(keyPem.get()), QSsl::Ec, QSsl::Pem), fingerprint,
                            secret};
    // Qt reports text it cannot parse as a null object, not as an error.
    if (identity.certificate.isNull() || identity.privateKey.isNull()) {
        return std::nullopt;
    }
    return identity;
}
