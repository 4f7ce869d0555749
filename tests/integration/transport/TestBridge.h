#pragma once

#include "TestCertificate.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>
#include <functional>

// A TLS server standing in for one of the phone bridge's services, on the test's main thread.
// It records every application byte it receives, answers the secret as told, and after
// accepting hands the connection to afterAcceptance (the default echoes).
class TestBridge : public QTcpServer {
public:
    enum class Answer { accept, wrongByte, closeAfterSecret, silent };

    TestBridge(const QString& address, quint16 port, Answer answer,
               TestCertificate identity = TestCertificate::generate());

    std::function<void(QSslSocket&)> afterAcceptance;
    // Called for each application chunk received after acceptance; the default echoes it.
    std::function<void(QSslSocket&, const QByteArray&)> afterAcceptanceData;

    const TestCertificate& identity() const { return identity_; }
    QByteArray received() const { return received_; }
    int connectionCount() const { return connectionCount_; }
    int acceptedCount() const { return acceptedCount_; }
    // The accepted connections that are still open.
    QList<QSslSocket*> openConnections() const;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void handle(QSslSocket& socket, QByteArray& pending, bool& accepted);

    Answer answer;
    TestCertificate identity_;
    QByteArray received_;
    int connectionCount_ = 0;
    int acceptedCount_ = 0;
    QList<QPointer<QSslSocket>> connections;
};
