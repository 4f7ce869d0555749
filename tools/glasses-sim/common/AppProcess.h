#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

// What the simulated glasses' shell runs for an `app_process` command line. The shell owns the
// returned process for as long as its shell stream lives; destroying it ends the process.
class AppProcess {
public:
    virtual ~AppProcess() = default;
};

struct AppProcessIO {
    // Console output of the process (standard output and error); may be called from any thread.
    std::function<void(QByteArray)> output;
    // Called once when the process ends by itself, with its exit status; any thread.
    std::function<void(int)> exited;
};

// Starts a process for the full command line, or returns none after reporting through io
// (output, then exited) when the line is not one it can run.
using AppProcessLauncher =
    std::function<std::unique_ptr<AppProcess>(const QString& commandLine, AppProcessIO io)>;
