/*
 * Accepts TLS connections with a test certificate and plays the phone's end of the secret
 * exchange. Each connection collects bytes until a whole secret has arrived and then gets the
 * answer chosen at construction; after an acceptance, further data goes to a replaceable callback.
 * The byte record and the counters are shared by all connections, so a test reads them as totals.
 */
#include "TestBridge.h"

#include "transport/BridgeProtocol.h"

#include <QSslConfiguration>
#include <memory>
#include <stdexcept>

TestBridge::TestBridge(const QString& address, quint16 port, Answer answer,
                       TestCertificate identity)
    : answer(answer), identity_(std::move(identity)) {
    // Tests that need other behaviour replace this after construction.
    afterAcceptanceData = [](QSslSocket& socket, const QByteArray& data) { socket.write(data); };
    if (!listen(QHostAddress(address), port)) {
        throw std::runtime_error("test bridge cannot listen: " + errorString().toStdString());
    }
}

// A socket that has been deleted leaves a null entry, which is skipped. A connection still waiting
// for its secret counts as open too.
QList<QSslSocket*> TestBridge::openConnections() const {
    QList<QSslSocket*> open;
    for (const auto& socket : connections) {
        if (socket && socket->state() == QAbstractSocket::ConnectedState) {
            open << socket.data();
        }
    }
    return open;
}

void TestBridge::incomingConnection(qintptr descriptor) {
    // Counted before the TLS handshake, so a peer that gives up on the certificate is included.
    ++connectionCount_;
    auto* socket = new QSslSocket(this);
    connections << socket;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(identity_.certificate);
    configuration.setPrivateKey(identity_.key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->setSslConfiguration(configuration);
    socket->setSocketDescriptor(descriptor);
    // Each connection has its own progress, kept alive by the lambda that uses it.
    auto pending = std::make_shared<QByteArray>();
    auto accepted = std::make_shared<bool>(false);
    connect(socket, &QSslSocket::readyRead, this,
            [this, socket, pending, accepted] { handle(*socket, *pending, *accepted); });
    socket->startServerEncryption();
}

void TestBridge::handle(QSslSocket& socket, QByteArray& pending, bool& accepted) {
    const QByteArray data = socket.readAll();
    received_ += data;
    if (accepted) {
        afterAcceptanceData(socket, data);
        return;
    }
    pending += data;
    // The secret may come in pieces. Only its length is checked here; tests compare received()
    // with the real one.
    if (pending.size() < BridgeProtocol::secretLength) {
        return;
    }
    switch (answer) {
    case Answer::accept:
        accepted = true;
        ++acceptedCount_;
        // Written before the callback runs, so whatever that sends follows the acceptance byte.
        socket.write(QByteArray(1, static_cast<char>(BridgeProtocol::acceptanceByte)));
        if (afterAcceptance) {
            afterAcceptance(socket);
        }
        break;
    case Answer::wrongByte:
        socket.write(QByteArray(1, static_cast<char>(BridgeProtocol::acceptanceByte + 1)));
        break;
    case Answer::closeAfterSecret:
        socket.disconnectFromHost();
        break;
    case Answer::silent:
        break;
    }
}
