#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>

// A loopback HTTPS server for the update check. Its certificate is signed by a certificate
// authority made for this server alone (with the openssl tool, in the test's scratch folder);
// `authority` is what a client must trust. Every request gets the one answer set last.
class UpdateServer : public QTcpServer {
public:
    struct Answer {
        int status = 200;
        QByteArray headers; // extra header lines, each ending in "\r\n"
        QByteArray body;
        bool silent = false; // accept and read, never answer
    };

    UpdateServer();
    QString site() const; // "https://127.0.0.1:port"
    QSslCertificate authority;
    Answer answer;
    int requests = 0; // complete requests read so far
    QByteArray lastRequest;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QSslCertificate certificate;
    QSslKey key;
};
