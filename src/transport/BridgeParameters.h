#pragma once

#include <QByteArray>
#include <QString>

class QSslSocket;

// How the desktop connects to the phone bridge's services: TLS 1.2 or newer over a tuned TCP
// connection, the server certificate accepted only by its pin (SHA-256 of the leaf's DER).
class BridgeParameters {
public:
    explicit BridgeParameters(QByteArray fingerprint);

    // Starts the TLS connection. Chain validation is off on purpose: the pin replaces it, and
    // the caller checks it with pinMatches() on encrypted() before sending any byte.
    void open(QSslSocket& socket, const QString& host, quint16 port) const;
    bool pinMatches(const QSslSocket& socket) const;

private:
    QByteArray fingerprint;
};
