/*
 * Sets up the TLS link to a service on the phone and identifies the server by the hash of its
 * certificate. open() only begins the connection and its result arrives as socket signals, so a
 * caller connects its own handlers first and asks pinMatches() once the handshake is done.
 */
#include "transport/BridgeParameters.h"

#include "transport/TcpSocketOptions.h"

#include <QCryptographicHash>
#include <QSslConfiguration>
#include <QSslSocket>

BridgeParameters::BridgeParameters(QByteArray fingerprint) : fingerprint(std::move(fingerprint)) {}

void BridgeParameters::open(QSslSocket& socket, const QString& host, quint16 port) const {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.setSslConfiguration(configuration);
    // The options need a real descriptor, which exists once TCP is connected; the TLS handshake
    // comes after that.
    QObject::connect(&socket, &QAbstractSocket::connected, &socket, [&socket] {
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        TcpSocketOptions::applyKeepAliveTimings(socket.socketDescriptor());
    });
    socket.connectToHostEncrypted(host, port);
}

bool BridgeParameters::pinMatches(const QSslSocket& socket) const {
    const auto chain = socket.peerCertificateChain();
    // Without a certificate, as before the handshake, there is no match. The leaf comes first in
    // the chain, and the hash is compared as raw bytes, not as hex text.
    if (chain.isEmpty()) {
        return false;
    }
    return QCryptographicHash::hash(chain.first().toDer(), QCryptographicHash::Sha256) ==
           fingerprint;
}
