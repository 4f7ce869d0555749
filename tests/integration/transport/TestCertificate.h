#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>

// A fresh self-signed certificate and its key, made with OpenSSL for a test server.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;

    static TestCertificate generate();
    // SHA-256 of the certificate's DER: what the phone puts in its pairing code.
    QByteArray fingerprint() const;
};
