#pragma once

#include "adb/AdbDaemon.h"
#include "adb/ShellScript.h"

#include <QByteArray>
#include <QString>
#include <mutex>

// The glasses' shell: a small interpreter for the command lines the desktop sends, with the
// glasses tools it relies on (input, dumpsys, getprop, rm and mv inside the sandbox) and a few
// shell built-ins (test and [ among them). It never runs a host program and never touches the host
// outside the sandbox. Safe to use from several threads; commands may sleep, so callers run it off
// their queue.
class GlassesShell {
public:
    struct Result {
        QByteArray out;
        QByteArray err;
        int status = 0;
    };

    explicit GlassesShell(const AdbDaemon::Options& options);

    Result run(const QString& commandLine);
    // Whether the line starts a server: one simple command app_process, maybe after NAME=VALUE
    // words. Such lines go to the launcher whole.
    static bool launchesAppProcess(const QString& commandLine);

    void setThermalStatus(int status);
    void setLauncherMenu(int state);

private:
    struct Run;

    int list(const ShellScript::List& list, Run& run, QByteArray& out);
    int pipeline(const ShellScript::Pipeline& pipeline, Run& run, QByteArray& out);
    int command(const ShellScript::Command& command, const QByteArray& in, Run& run,
                QByteArray& out);
    int simple(const QStringList& words, const QByteArray& in, Run& run, QByteArray& out);

    int input(const QStringList& arguments, Run& run);
    int dumpsys(const QStringList& arguments, Run& run, QByteArray& out);
    int getprop(const QStringList& arguments, QByteArray& out) const;
    int rm(const QStringList& arguments, Run& run);
    int mv(const QStringList& arguments, Run& run);
    int test(const QStringList& arguments, Run& run) const;
    int grep(const QStringList& arguments, const QByteArray& in, Run& run, QByteArray& out);
    int sleep(const QStringList& arguments, Run& run);

    const AdbDaemon::Options& options;
    std::mutex lock;
    bool awake = false;
    int thermalStatus;
    int launcherMenu;
};
