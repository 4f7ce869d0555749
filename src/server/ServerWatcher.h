#pragma once

#include "server/ServerLog.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

// The scrcpy server's launcher process and the thread that drains its console output until it
// ends. The thread owns the process; terminating it is a request the thread carries out, with a
// kill once the launcher has ignored it for a few seconds.
class ServerWatcher {
public:
    struct Exit {
        int status = -1;
        // The recent log lines the taker left, joined by line feeds.
        QString log;
    };

    // `taker` is offered every line of output and `exited` is called once, after the output
    // ended and the process exited; both on the watcher's thread.
    ServerWatcher(ServerLog::LineTaker taker, std::function<void(Exit)> exited);
    // Ends the process if it still runs and waits for the thread.
    ~ServerWatcher();
    ServerWatcher(const ServerWatcher&) = delete;
    ServerWatcher& operator=(const ServerWatcher&) = delete;

    // Starts the program with standard input on the null device and standard output and error
    // in one pipe. Blocks until it runs; returns the error text when it cannot start. Once.
    std::optional<QString> start(const QString& program, const QStringList& arguments);
    // Asks the process to terminate; any thread.
    void terminate();

private:
    void watch(const QString& program, const QStringList& arguments,
               const std::function<void(std::optional<QString>)>& started);

    ServerLog::LineTaker taker;
    std::function<void(Exit)> exited;
    std::atomic<bool> terminateRequested{false};
    std::thread thread;
};
