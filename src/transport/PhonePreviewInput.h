#pragma once

#include "media/PhonePreviewEvent.h"
#include "transport/BridgeParameters.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QSslSocket;
class SerialQueue;

// The phone bridge's input channel: a second pinned TLS connection that delivers the phone's
// touches and keys. Reconnects a few times when it drops; never reports a failure. Lives on the
// tunnel's queue, and calls report there.
class PhonePreviewInput : public std::enable_shared_from_this<PhonePreviewInput> {
public:
    // Answers a launcher-menu question; may be called from any thread.
    using Reply = std::function<void(bool)>;
    // An event, or none when the phone's input stopped and any touch it held must be released.
    using Report = std::function<void(std::optional<PhonePreviewEvent>, Reply)>;

    static std::shared_ptr<PhonePreviewInput> create(const SerialQueue& queue, QString host,
                                                     BridgeParameters parameters, QByteArray secret,
                                                     Report report);
    ~PhonePreviewInput();
    PhonePreviewInput(const PhonePreviewInput&) = delete;
    PhonePreviewInput& operator=(const PhonePreviewInput&) = delete;

    // Opens a connection unless stopped or out of attempts. On the queue.
    void start();
    // Ends the channel for good. On the queue.
    void stop();

private:
    struct Key {};

public:
    PhonePreviewInput(Key, const SerialQueue& queue, QString host, BridgeParameters parameters,
                      QByteArray secret, Report report);

private:
    void ended(QSslSocket* connection);
    void receive(QSslSocket& connection);
    void accept(QSslSocket& connection);
    Reply replyOn(QSslSocket& connection);

    const SerialQueue& queue;
    QString host;
    BridgeParameters parameters;
    QByteArray secret;
    Report report;
    QPointer<QSslSocket> peer;
    bool acknowledged = false;
    // The secret went out on peer; the next byte is the phone's answer to it.
    bool secretSent = false;
    int attempts = 0;
    bool stopped = false;
};
