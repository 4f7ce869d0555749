#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// Files dropped on the preview, sent to the glasses one at a time in the order they came: a
// package (".apk", any case) is installed, anything else lands in the glasses' Download folder
// (PackageInstall, DownloadPush). The adb runs happen on the worker queue "transfer", never on
// the main thread. Reports on the main thread: a notice as each file starts and one with its
// outcome. One owner; stop() ends it once. Main thread.
class GlassesFileDrop {
public:
    struct Handlers {
        // A file's transfer began: "正在安装 NAME…" or "正在传送 NAME…".
        std::function<void(const QString& notice)> started;
        // A file's transfer ended: what became of it, or why it failed.
        std::function<void(const QString& notice, bool succeeded)> finished;
    };

    // `adb` is the debug-bridge tool, `target` the glasses' serial.
    GlassesFileDrop(QString adb, QString target, Handlers handlers);
    // Stops, unless stop() ran already.
    ~GlassesFileDrop();
    GlassesFileDrop(const GlassesFileDrop&) = delete;
    GlassesFileDrop& operator=(const GlassesFileDrop&) = delete;

    // Queues the files behind those still waiting. Ignored after stop().
    void drop(const QStringList& paths);
    // Kills a running adb, drops the files still waiting and reports nothing more; the worker
    // then removes what the stopped transfer left on the glasses and calls `done` on the main
    // thread (a session waits for it before it disconnects the glasses). Once; later calls do
    // nothing.
    void stop(std::function<void()> done = nullptr);

private:
    struct Worker;
    std::shared_ptr<Worker> worker;
};
