#pragma once

#include <QProcess>
#include <QString>
#include <chrono>

// A headless Weston of this process's own: a Wayland display with no X behind it, its socket in
// $XDG_RUNTIME_DIR (the isolated environment's) under a name no other test uses, drawing with
// the pixman renderer (no GPU, no GL of its own). Apps the test starts reach it through
// WAYLAND_DISPLAY = socketName().
class WaylandCompositor {
public:
    WaylandCompositor();
    // Kills a compositor still running.
    ~WaylandCompositor();
    WaylandCompositor(const WaylandCompositor&) = delete;
    WaylandCompositor& operator=(const WaylandCompositor&) = delete;

    // Starts it; true once its socket accepts clients.
    bool start(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Ends it with SIGTERM and waits: true when it exited by itself with status 0.
    bool stop();

    bool running() const { return process.state() != QProcess::NotRunning; }
    const QString socketName;
    QString socketPath() const;
    // What it logged so far.
    QString log() const;
    QProcess process;

private:
    const QString logPath;
};
