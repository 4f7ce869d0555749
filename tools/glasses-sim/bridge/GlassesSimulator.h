#pragma once

#include "bridge/PhoneBridge.h"
#include "scrcpy/ScrcpyServerStandIn.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class AdbDaemon;
class DaemonForwarder;
class EventsLog;
class GlassesSandbox;
class SerialQueue;

// The whole stand-in for the phone bridge and the glasses: the glasses' debug-bridge daemon with
// its scrcpy server, and the phone bridge relaying to it. Everything runs on queues of its own,
// so a caller may block (on adb, say) while the desktop side talks to it.
class GlassesSimulator {
public:
    struct Options {
        QStringList addresses{QStringLiteral("127.0.0.1")}; // the phone's, for its services
        QString deviceName = QStringLiteral("Tavik Glasses");
        int unauthorizedSeconds = 0;
        // Faults of the glasses' storage (AdbDaemon::Options).
        std::optional<qint64> storageLimitBytes;
        std::optional<qint64> stallPushAfterBytes;
        PhoneBridge::Faults faults;
        QString eventsLogPath; // none: events are not recorded
        // The glasses' storage: a folder that must not exist yet, made at start and removed at
        // stop; a fresh temporary folder when empty.
        QString sandboxRoot;
        QString inputScript; // the phone user's actions: a file, "-" for standard input
        // Also serve the glasses daemon without TLS on 127.0.0.1 at this port.
        std::optional<quint16> adbListenPort;
        ScrcpyServerStandIn::Options scrcpy;
    };

    explicit GlassesSimulator(Options options);
    ~GlassesSimulator();
    GlassesSimulator(const GlassesSimulator&) = delete;
    GlassesSimulator& operator=(const GlassesSimulator&) = delete;

    // Starts the glasses and the bridge; false with error set, and nothing left running, on
    // failure.
    bool start(QString& error);
    // Ends every service and connection, then removes the sandbox.
    void stop();
    // Cuts the phone bridge's tunnel connections, as a lost network would; the desktop reconnects.
    void cutTunnels();

    // Valid after a successful start.
    QByteArray pairingCode() const;
    QString payload() const { return payloadText; }
    QString address() const { return options.addresses.value(0); }
    const GlassesSandbox& sandbox() const { return *glassesSandbox; }
    EventsLog& eventsLog() const { return *events; }
    // The daemon's own 127.0.0.1 port, reachable without the bridge.
    quint16 adbPort() const;

private:
    bool startParts(QString& error);

    const Options options;
    QString sandboxFolder;
    QString payloadText;
    std::unique_ptr<EventsLog> events;
    std::unique_ptr<GlassesSandbox> glassesSandbox;
    std::unique_ptr<AdbDaemon> daemon;
    std::unique_ptr<SerialQueue> bridgeQueue;
    std::unique_ptr<PhoneBridge> bridge;
    std::unique_ptr<DaemonForwarder> forwarder;
};
