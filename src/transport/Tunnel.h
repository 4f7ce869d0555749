#pragma once

#include "platform/DiagnosticsLog.h"
#include "transport/BridgeParameters.h"
#include "transport/PhonePreviewInput.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class QSslSocket;
class QTcpServer;
class QTcpSocket;
class SerialQueue;

// Makes the glasses' debug bridge look local: listens on a loopback port and relays its one
// client byte for byte to the phone bridge over TLS pinned to the pairing fingerprint, opened by
// the pairing secret. Every failure is one user-facing text through report. All work and every
// callback run on the queue given at creation.
class Tunnel : public std::enable_shared_from_this<Tunnel> {
public:
    using Report = std::function<void(const QString&)>;
    using Ready = std::function<void(std::uint16_t port)>;

    // Throws std::invalid_argument unless the fingerprint and the secret have their lengths.
    static std::shared_ptr<Tunnel> create(const SerialQueue& queue, QString host,
                                          const QByteArray& fingerprint, QByteArray secret,
                                          std::function<void()> authenticated,
                                          PhonePreviewInput::Report phoneInput, Report report);
    ~Tunnel();
    Tunnel(const Tunnel&) = delete;
    Tunnel& operator=(const Tunnel&) = delete;

    // Starts listening; ready receives the local port once.
    void start(Ready ready);
    // Closes the listener and the current relay. From any thread.
    void stop();

    // The report of a phone whose certificate is not the one the pairing code names: the code
    // is stale (the bridge was reinstalled, or the code is old) and trying it again cannot help.
    static const QString outdatedCode;

private:
    struct Key {};
    // One direction of the relay: a window of chunks written and not yet drained.
    struct Flow {
        bool ended = false;
    };

public:
    Tunnel(Key, const SerialQueue& queue, QString host, const QByteArray& fingerprint,
           QByteArray secret, std::function<void()> authenticated,
           PhonePreviewInput::Report phoneInput, Report report);

private:
    void listen(const Ready& ready);
    void connect(QTcpSocket* client);
    void acceptance(QSslSocket& connection);
    void closePeer();
    void fail(const QString& text);
    void pipe(QTcpSocket* source, QTcpSocket* target, QSslSocket* session);
    void relay(QTcpSocket& source, QTcpSocket& target, Flow& flow);
    void logNetwork(const QString& text);
    void collectNetworkStats(QSslSocket* connection);

    const SerialQueue& queue;
    QPointer<QTcpServer> listener;
    BridgeParameters parameters;
    QString host;
    QByteArray secret;
    QPointer<QTcpSocket> local;
    QPointer<QSslSocket> remote;
    std::function<void()> authenticated;
    PhonePreviewInput::Report handlePhoneInput;
    std::shared_ptr<PhonePreviewInput> phoneInput;
    Report report;
    std::shared_ptr<DiagnosticsLog> diagnostics;
    std::uint64_t lastIngress = 0;
    bool acknowledged = false;
    // The pin held and the secret went out on remote; the next byte is the phone's answer.
    bool secretSent = false;
};
