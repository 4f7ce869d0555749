/*
 * Builds a P-256 key and a certificate signed with it in OpenSSL, then carries both over to Qt's
 * types as PEM text. OpenSSL objects are held by smart pointers, so an exception on the way frees
 * them. The fingerprint lets a test pin exactly this certificate.
 */
#include "TestCertificate.h"

#include <QCryptographicHash>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdexcept>

namespace {

// Turns an OpenSSL free function into a stateless deleter type for unique_ptr.
template <auto Free> struct Deleter {
    template <class T> void operator()(T* object) const { Free(object); }
};

QByteArray pem(const std::function<int(BIO*)>& write) {
    const std::unique_ptr<BIO, Deleter<BIO_free>> bio(BIO_new(BIO_s_mem()));
    if (write(bio.get()) != 1) {
        throw std::runtime_error("PEM encoding failed");
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    // Copies the text, since the pointer leads into the BIO's memory, freed on return.
    return QByteArray(data, static_cast<qsizetype>(length));
}

} // namespace

TestCertificate TestCertificate::generate() {
    const std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>> key(EVP_EC_gen("P-256"));
    const std::unique_ptr<X509, Deleter<X509_free>> x509(X509_new());
    if (!key || !x509) {
        throw std::runtime_error("key generation failed");
    }
    // Versions count from zero, so 2 means X.509 v3.
    X509_set_version(x509.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(x509.get()), 0);
    // Valid from now for 86,400 seconds.
    X509_gmtime_adj(X509_getm_notAfter(x509.get()), 24 * 3600);
    X509_NAME* name = X509_get_subject_name(x509.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("phone bridge test"), -1, -1,
                               0);
    // Issuer equals subject, which makes it self-signed. Signing comes last because the signature
    // covers the fields set before.
    X509_set_issuer_name(x509.get(), name);
    X509_set_pubkey(x509.get(), key.get());
    if (X509_sign(x509.get(), key.get(), EVP_sha256()) == 0) {
        throw std::runtime_error("signing failed");
    }
    const QByteArray certificatePem =
        pem([&](BIO* bio) { return PEM_write_bio_X509(bio, x509.get()); });
    const QByteArray keyPem = pem([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return TestCertificate{QSslCertificate(certificatePem, QSsl::Pem),
                           QSslKey(keyPem, QSsl::Ec, QSsl::Pem)};
}

QByteArray TestCertificate::fingerprint() const {
    return QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha256);
}
