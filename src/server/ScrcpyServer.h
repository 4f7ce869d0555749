#pragma once

#include "server/ScrcpyServerOptions.h"
#include "server/ServerLog.h"
#include "server/ServerWatcher.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class SerialQueue;

// Launches one scrcpy server on the glasses through adb and ends it: pushes the server file
// (remembered in ServerLeftovers), removes what earlier runs left, forwards a local port to the
// server's socket, starts and watches the server, and on stop removes the forward, ends the
// server and removes its file, once. Lives on its owner's queue: every call is made there and
// exits are reported there; log lines are offered on the watcher's thread.
class ScrcpyServer : public std::enable_shared_from_this<ScrcpyServer> {
    struct Passkey {};

public:
    // How long each adb run may take before it is killed and counts as failed: the push carries
    // the server file over the phone's Wi-Fi, forwards stay on this computer, and a short shell
    // command on the glasses (removing a file) gets the least.
    struct Deadlines {
        std::chrono::milliseconds push{15000};
        std::chrono::milliseconds forward{5000};
        std::chrono::milliseconds shell{2500};
        // How long after its forward is gone the server may end by itself before it is
        // terminated and its file removed; zero does both within stop().
        std::chrono::milliseconds settle{0};
    };

    struct Exit {
        int status = -1;
        // The server's last lines that the taker left, without empty ones.
        QStringList lines;
    };

    struct Handlers {
        // Offered every line of the server's output first, on the watcher's thread; true when
        // taken. May be empty.
        ServerLog::LineTaker takeLine;
        // The server ended, never after stop(); on the queue. May be empty.
        std::function<void(Exit)> exited;
    };

    enum class Step { push, forward, launch };
    struct Failure {
        Step step;
        // What adb said for a push, the launch error for a launch; empty for a forward.
        QString detail;
    };

    // `queue` is the owner's and outlives the launcher's work (the owner keeps itself alive
    // through stop()'s `done`).
    static std::shared_ptr<ScrcpyServer> create(SerialQueue& queue, QString adb, QString target,
                                                QString localFile, ScrcpyServerOptions options,
                                                Deadlines deadlines, Handlers handlers);
    ScrcpyServer(Passkey, SerialQueue& queue, QString adb, QString target, QString localFile,
                 ScrcpyServerOptions options, Deadlines deadlines, Handlers handlers);
    ~ScrcpyServer();
    ScrcpyServer(const ScrcpyServer&) = delete;
    ScrcpyServer& operator=(const ScrcpyServer&) = delete;

    // Push, clean-up of earlier files, forward and launch, blocking the queue; none when the
    // server runs. Once.
    std::optional<Failure> start();
    // Starts the server again with another protocol version, after it has ended; the launch
    // error when it cannot start.
    std::optional<QString> relaunch(const QString& version);
    // Removes the forward, then (after `settle`) terminates the server, removes its file and
    // calls `done` on the queue. Once; later calls do nothing.
    void stop(std::function<void()> done = nullptr);

    const ScrcpyServerOptions& options() const { return options_; }
    // The local port of the forward, once made.
    std::optional<quint16> port() const { return port_; }
    // Launched, and its end not yet seen on the queue.
    bool running() const { return watcher && !ended; }

private:
    struct Command {
        bool ok;
        QString output;
    };

    Command command(const QStringList& arguments, std::chrono::milliseconds deadline) const;
    std::optional<QString> launch();
    void finish(const std::function<void()>& done);

    SerialQueue& queue;
    const QString adb;
    const QString target;
    const QString localFile;
    ScrcpyServerOptions options_;
    const Deadlines deadlines;
    const Handlers handlers;
    // On the queue.
    std::unique_ptr<ServerWatcher> watcher;
    // Counts launches, so that the end of an earlier one is not taken for the current one's.
    int launches = 0;
    bool ended = false;
    std::optional<quint16> port_;
    bool stopped = false;
};
