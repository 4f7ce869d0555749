#pragma once

#include "bridge/BridgeIdentity.h"
#include "bridge/PhoneInputScript.h"

#include <QPointer>
#include <QSslSocket>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class EventsLog;
class QObject;
class QSslServer;
class SerialQueue;

// The phone bridge app's services on each of its addresses: the tunnel service (TLS, the pairing
// secret, the acceptance byte, then a byte relay to the glasses daemon on 127.0.0.1) and the
// input service (the same opening, then the input script's 12-byte records out and one-byte
// answers in). Every network object lives on the queue given at construction.
class PhoneBridge {
public:
    // Misbehaviour on demand, for the desktop's failure paths.
    struct Faults {
        bool refuseSecret = false;    // treat every secret as wrong
        bool wrongAcceptance = false; // accept the secret but answer another byte
        bool silentBridge = false;    // complete TLS, read the secret, never answer
        // Cut the first relay that lives this long after its acceptance.
        std::optional<std::chrono::milliseconds> dropAfter{};
        bool dropForGood = false; // after that cut, stop listening on every service
        // Once, this long after an acceptance, hold the daemon's bytes back for pauseStreamFor.
        std::optional<std::chrono::milliseconds> pauseStreamAfter{};
        std::chrono::milliseconds pauseStreamFor{1000};
    };

    struct Options {
        QStringList addresses{QStringLiteral("127.0.0.1")};
        quint16 daemonPort = 0;
        Faults faults;
        QString inputScript; // a script file, "-" for standard input, empty for none
    };

    PhoneBridge(SerialQueue& queue, EventsLog& events, BridgeIdentity identity, Options options);
    ~PhoneBridge();
    PhoneBridge(const PhoneBridge&) = delete;
    PhoneBridge& operator=(const PhoneBridge&) = delete;

    // Listens on every address; false with error set when a script or a port cannot be had.
    bool start(QString& error);
    // Closes every service and connection; waits for the queue to do it.
    void stop();
    // Cuts every tunnel relay now, as a lost network would; the services keep listening.
    void cutRelays();

    const BridgeIdentity& identity() const { return bridgeIdentity; }

private:
    enum class Service { tunnel, input };

    bool listen(QString& error);
    bool loadScript(QString& error);
    void followStandardInput();
    void accept(QSslServer* server, Service service);
    void readSecret(QSslSocket* socket, Service service);
    void startRelay(QSslSocket* socket);
    void startInput(QSslSocket* socket);
    void playNext();
    void goAway();

    SerialQueue& queue;
    EventsLog& events;
    const BridgeIdentity bridgeIdentity;
    const Options options;

    // Everything below is touched only on the queue. root parents every Qt object of the bridge,
    // so deleting it ends all of them and every timer they scheduled.
    std::unique_ptr<QObject> root;
    std::vector<QSslServer*> servers;
    bool dropDone = false;
    bool pauseDone = false;
    std::vector<PhoneInputScript::Step> steps;
    std::size_t nextStep = 0;
    bool pausing = false;
    QPointer<QSslSocket> inputPeer;
    QByteArray standardInput;
    int standardInputLines = 0;
};
