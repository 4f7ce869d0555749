#include "UpdateServer.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <stdexcept>

namespace {

// Runs the openssl tool in the folder and waits up to 30 s. A tool that is missing, hangs or exits
// with an error ends in an exception that carries whatever it printed on either channel.
void openssl(const QStringList& arguments, const QString& folder) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(30'000) || process.exitCode() != 0) {
        throw std::runtime_error("openssl " + arguments.join(' ').toStdString() + ": " +
                                 process.readAll().toStdString());
    }
}

QByteArray read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + path.toStdString());
    }
    return file.readAll();
}

} // namespace

UpdateServer::UpdateServer() {
    const QString folder = TestSupport::scratchFolder();
    const QString ec = QStringLiteral("ec_paramgen_curve:P-256");
    // The steps depend on each other's files, so their order is fixed: the authority, the site's
    // key and request, the extension file, then the signed certificate. -nodes leaves the keys
    // without a passphrase, so nothing has to ask for one.
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-days", "1", "-subj",
             "/CN=update test authority", "-keyout", "ca.key", "-out", "ca.pem"},
            folder);
    openssl({"req", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
             "site.key", "-out", "site.csr"},
            folder);
    QFile extensions(folder + QStringLiteral("/site.ext"));
    if (!extensions.open(QIODevice::WriteOnly)) {
        throw std::runtime_error("cannot write site.ext");
    }
    extensions.write("subjectAltName=IP:127.0.0.1\n");
    // QFile buffers its writes; without closing it, openssl could find the file still empty.
    extensions.close();
    openssl({"x509", "-req", "-in", "site.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-days", "1", "-extfile", "site.ext", "-out", "site.pem"},
            folder);
    authority = QSslCertificate(read(folder + QStringLiteral("/ca.pem")));
    certificate = QSslCertificate(read(folder + QStringLiteral("/site.pem")));
    key = QSslKey(read(folder + QStringLiteral("/site.key")), QSsl::Ec);
    // listen() gets no port, so the system picks a free one, which site() then reports.
    if (authority.isNull() || certificate.isNull() || key.isNull() ||
        !listen(QHostAddress::LocalHost)) {
        throw std::runtime_error("update server cannot start");
    }
}

QString UpdateServer::site() const {
    return QStringLiteral("https://127.0.0.1:%1").arg(serverPort());
}

void UpdateServer::incomingConnection(qintptr descriptor) {
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(certificate);
    socket->setPrivateKey(key);
    QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    // A request can arrive in pieces, so its bytes gather in a property of the socket until the
    // blank line that ends the headers. The `answered` property keeps later bytes from counting as
    // another request.
    QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
        socket->setProperty("request",
                            socket->property("request").toByteArray() + socket->readAll());
        const QByteArray request = socket->property("request").toByteArray();
        if (!request.contains("\r\n\r\n") || socket->property("answered").toBool()) {
            return;
        }
        socket->setProperty("answered", true);
        ++requests;
        lastRequest = request;
        // The request is already counted and recorded here, so a test can see it arrive; the
        // connection stays open.
        if (answer.silent) {
            return;
        }
        QByteArray response = "HTTP/1.1 " + QByteArray::number(answer.status) + " Test\r\n";
        response += "Content-Type: application/json\r\nConnection: close\r\n";
        response += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
        // Extra header lines bring their own line ends, so the one added here closes the header
        // block, also when there are none.
        response += answer.headers + "\r\n" + answer.body;
        socket->write(response);
        // disconnectFromHost() still sends what is waiting to be written before it closes.
        socket->disconnectFromHost();
    });
    socket->startServerEncryption();
}
