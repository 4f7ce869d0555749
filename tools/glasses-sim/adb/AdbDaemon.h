#pragma once

#include "common/AppProcess.h"
#include "common/EventsLog.h"
#include "common/GlassesSandbox.h"
#include "platform/SerialQueue.h"

#include <QString>
#include <QThreadPool>
#include <memory>
#include <optional>
#include <vector>

class AdbConnection;
class GlassesShell;
class QTcpServer;

// The simulated glasses' debug-bridge daemon: serves the adb transport protocol on a
// system-chosen 127.0.0.1 port, to the real adb directly or through the phone bridge's relay.
// Everything network-side runs on its own queue, so callers may block on adb meanwhile.
class AdbDaemon {
public:
    struct Camera {
        QString id;
        QString facing;
        int orientation = 0;
    };

    struct Options {
        QString deviceName = QStringLiteral("Tavik Glasses");
        // The glasses refuse the host's key until this long after start(), as while the wearer
        // has not yet confirmed the debugging prompt.
        int unauthorizedSeconds = 0;
        int thermalStatus = 0;
        // What the launcher-menu script prints: 0 no menu, 1 to 3 menu pages, below 0 unknown.
        int launcherMenu = 0;
        // The text of the desktop's launcher-menu script, answered with launcherMenu when it
        // arrives as a shell command line; by default the application's own resource.
        QString launcherScript = bundledLauncherScript();
        std::vector<Camera> cameras = {{QStringLiteral("0"), QStringLiteral("Back"), 90}};
        // Fault: the glasses' storage takes no file larger than this, as when it is nearly full:
        // a larger push fails with "No space left on device", a larger install with
        // INSTALL_FAILED_INSUFFICIENT_STORAGE.
        std::optional<qint64> storageLimitBytes = {};
        // Fault: a push stops being read after this many bytes, as over a stuck network, and
        // hangs until the host gives up.
        std::optional<qint64> stallPushAfterBytes = {};
        GlassesSandbox& sandbox;
        EventsLog& events;
        // Runs app_process command lines; without one they fail with status 1.
        AppProcessLauncher launcher = {};
    };

    explicit AdbDaemon(Options options);
    ~AdbDaemon();
    AdbDaemon(const AdbDaemon&) = delete;
    AdbDaemon& operator=(const AdbDaemon&) = delete;

    // Listens on 127.0.0.1; false when that fails. Starts the unauthorized period.
    bool start();
    quint16 port() const { return listeningPort; }

    void setThermalStatus(int status);
    void setLauncherMenu(int state);

    static QString bundledLauncherScript();

    // For the connections and streams, on queue().
    const Options& options() const { return config; }
    GlassesShell& shell() { return *glassesShell; }
    QThreadPool& workers() { return shellWorkers; }
    const SerialQueue& queue() const { return *daemonQueue; }
    // Seconds until the host's key is accepted; 0 or less once it is.
    double secondsUntilAuthorized() const;
    void connectionEnded(AdbConnection* connection);

private:
    void accept();

    Options config;
    std::unique_ptr<GlassesShell> glassesShell;
    QThreadPool shellWorkers;
    double authorizedAt = 0;
    quint16 listeningPort = 0;
    std::unique_ptr<QTcpServer> server;
    std::vector<std::unique_ptr<AdbConnection>> connections;
    // Last, so its thread stops before the members its work touches go away.
    std::unique_ptr<SerialQueue> daemonQueue;
};
