/*
 * Builds a simulated phone bridge and glasses as one unit, in dependency order: sandbox folder,
 * event log, daemon, bridge identity, bridge and, if asked for, a plain forwarder. The desktop's
 * traffic enters through the bridge, which relays it to the port the daemon reports once it has
 * started. The part pointers double as state: a set daemon means running, and the accessors give
 * empty or zero values while their part is missing. Any failure on the way up runs the same
 * teardown as a normal stop.
 */
#include "bridge/GlassesSimulator.h"

#include "adb/AdbDaemon.h"
#include "bridge/BridgeIdentity.h"
#include "bridge/DaemonForwarder.h"
#include "bridge/PairingPayload.h"
#include "common/EventsLog.h"
#include "common/GlassesSandbox.h"
#include "platform/SerialQueue.h"

#include <QDir>
#include <QTemporaryDir>

GlassesSimulator::GlassesSimulator(Options options) : options(std::move(options)) {}

GlassesSimulator::~GlassesSimulator() {
    stop();
}

// A second call while running returns before the cleanup branch, so the running parts stay up.
// Only a failure inside startParts leads to stop, which copes with parts that were never made.
bool GlassesSimulator::start(QString& error) {
    if (daemon) {
        error = QStringLiteral("the simulator is already running");
        return false;
    }
    if (!startParts(error)) {
        stop();
        return false;
    }
    return true;
}

bool GlassesSimulator::startParts(QString& error) {
    if (options.sandboxRoot.isEmpty()) {
        QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/vistrel-glasses-XXXXXX"));
        if (!folder.isValid()) {
            error = QStringLiteral("cannot make the sandbox: %1").arg(folder.errorString());
            return false;
        }
        // The folder object dies at the end of this block and would delete the directory with it.
        // From here stop removes the directory, through sandboxFolder.
        folder.setAutoRemove(false);
        sandboxFolder = folder.path();
    } else {
        // Only a folder made here is removed at the end, so an existing one is never taken.
        if (QFileInfo::exists(options.sandboxRoot) || !QDir().mkpath(options.sandboxRoot)) {
            error = QStringLiteral("the sandbox folder %1 exists already or cannot be made")
                        .arg(options.sandboxRoot);
            return false;
        }
        // Set only once the folder has been made here. When the check above refuses a folder,
        // sandboxFolder is still empty and the cleanup in stop leaves that folder alone.
        sandboxFolder = options.sandboxRoot;
    }
    events = std::make_unique<EventsLog>(options.eventsLogPath);
    glassesSandbox = std::make_unique<GlassesSandbox>(sandboxFolder);

    ScrcpyServerStandIn::Options scrcpy = options.scrcpy;
    scrcpy.deviceName = options.deviceName;
    daemon = std::make_unique<AdbDaemon>(AdbDaemon::Options{
        .deviceName = options.deviceName,
        .unauthorizedSeconds = options.unauthorizedSeconds,
        .thermalStatus = scrcpy.thermalStatus,
        .launcherMenu = scrcpy.launcherState,
        .cameras = {{QStringLiteral("0"), QStringLiteral("Back"), scrcpy.cameraOrientation}},
        .storageLimitBytes = options.storageLimitBytes,
        .stallPushAfterBytes = options.stallPushAfterBytes,
        .sandbox = *glassesSandbox,
        .events = *events,
        .launcher = ScrcpyServerStandIn::makeLauncher(*glassesSandbox, *events, scrcpy),
    });
    // The daemon must be up before the bridge is built, because the bridge and the forwarder are
    // both handed its port.
    if (!daemon->start()) {
        error = QStringLiteral("cannot listen for the glasses' debug bridge on 127.0.0.1");
        return false;
    }

    auto identity = BridgeIdentity::generate();
    if (!identity) {
        error = QStringLiteral("cannot make the bridge's certificate");
        return false;
    }
    bridgeQueue = std::make_unique<SerialQueue>("com.qorvi.vistrel.sim.bridge");
    bridge =
        std::make_unique<PhoneBridge>(*bridgeQueue, *events, std::move(*identity),
                                      PhoneBridge::Options{options.addresses, daemon->port(),
                                                           options.faults, options.inputScript});
    if (!bridge->start(error)) {
        return false;
    }
    if (options.adbListenPort) {
        forwarder =
            std::make_unique<DaemonForwarder>(*bridgeQueue, *options.adbListenPort, daemon->port());
        if (!forwarder->start(error)) {
            return false;
        }
    }
    // Needs the bridge, since pairingCode gives an empty array without one.
    payloadText = PairingPayload::text(options.addresses, pairingCode());
    return true;
}

void GlassesSimulator::cutTunnels() {
    if (bridge) {
        bridge->cutRelays();
    }
}

void GlassesSimulator::stop() {
    // The phone side goes first, so nothing new reaches the glasses while they shut down.
    forwarder.reset();
    // The bridge's destructor closes its sockets on bridgeQueue and waits for that, so the queue
    // has to outlive it. The event log goes last of the parts, as the others write to it until
    // they end.
    bridge.reset();
    bridgeQueue.reset();
    daemon.reset();
    glassesSandbox.reset();
    events.reset();
    if (!sandboxFolder.isEmpty()) {
        QDir(sandboxFolder).removeRecursively();
        sandboxFolder.clear();
    }
}

QByteArray GlassesSimulator::pairingCode() const {
    return bridge ? bridge->identity().pairingCode() : QByteArray();
}

quint16 GlassesSimulator::adbPort() const {
    return daemon ? daemon->port() : 0;
}
