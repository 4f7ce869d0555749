#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <optional>

// The phone bridge's credentials for one run: a fresh self-signed certificate (EC P-256, valid
// for a year) and a random secret. The pairing code is the SHA-256 of the certificate's DER
// followed by the secret; whoever holds it can pin the certificate and open the services.
struct BridgeIdentity {
    QSslCertificate certificate;
    QSslKey privateKey;
    QByteArray fingerprint;
    QByteArray secret;

    // None when OpenSSL cannot make the key or the certificate.
    static std::optional<BridgeIdentity> generate();

    QByteArray pairingCode() const { return fingerprint + secret; }
};
