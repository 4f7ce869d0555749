#pragma once

#include "support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <vector>

// The built app (bin/vistrel) as a process of its own, in this process's isolated environment
// (every test process's, see TestMain.cpp; a benchmark's IsolatedEnvironment), with its preview
// log, its status log and a stand-in server file in one folder. It runs as it is, or under the
// accessibility driver (tests/support/a11y-driver.py) on a private session bus, which presses
// and reads its widgets by their accessible names the way a screen-reader user does.
class VistrelProcess {
public:
    explicit VistrelProcess(const QString& folder = TestSupport::scratchFolder());
    // Kills an app still running.
    ~VistrelProcess();
    VistrelProcess(const VistrelProcess&) = delete;
    VistrelProcess& operator=(const VistrelProcess&) = delete;

    // How the preview window's title starts, in either language: named for the simulated glasses
    // once their stream came, generic before.
    static QStringList previewTitles() {
        return {QStringLiteral("Tavik Glasses · "), QStringLiteral("眼镜屏幕 · "),
                QStringLiteral("Glasses Screen · ")};
    }

    // Pairs at launch with the phone whose pairing code this image shows.
    void pairWith(const QString& image);
    // Starts the app; true once it runs. What it leaves running when it exits becomes a child of
    // this process (a child subreaper), for leftBehind().
    bool start(const QStringList& arguments = {});
    // Starts it under the driver: "-" takes commands (ask), a button's name presses that button
    // as soon as it shows.
    bool startDriven(const QString& press = QStringLiteral("-"));

    // A later start with the same environment, which hands its action to the running app: its
    // exit status once it ended, -1 when it did not within 10 s.
    int startAgain(const QStringList& arguments);

    // Waits until the preview log holds every one of `lines`.
    bool previewShows(const QStringList& lines, std::chrono::milliseconds timeout);
    // Waits for the preview's first picture.
    bool firstFrame(std::chrono::milliseconds timeout);
    QString previewLog() const;
    // The texts of the status log, whose lines read "tone text".
    QStringList statuses() const;

    // Sends a driver command about `name` and waits for its answer line ("VERB NAME …" or
    // "missing NAME"; name changes are events, not answers); empty when the driver ended first.
    QString ask(const QString& verb, const QString& name);
    // Everything the driver said so far.
    const QString& said() const { return driverSaid; }

    bool running() const { return process.state() != QProcess::NotRunning; }
    qint64 processId() const { return process.processId(); }
    bool signal(int number) const;
    // Ends the app with `number` and waits: true once it ended, exit status and code in process.
    bool quit(int number, std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // The driven app: closes the driver's input (it then ends the app with SIGTERM) and waits for
    // the driver, which exits with the app's status: true when that is 0.
    bool release();
    // What runs now that was not a child of this process before start(), other than the app and
    // the adb server (which serves every adb client by design) and a sanitizer's symbolizer
    // (which later children keep alive through its pipe). Ended ones are reaped.
    std::vector<TestSupport::ChildProcess> leftBehind();

    // What the app's environment sets on top of this process's (taken as it is at the start): the
    // files named above to begin with, and whatever a test adds before the start.
    QProcessEnvironment environment;
    // What it leaves out of it.
    QStringList unset;
    // The app binary; the built one unless a test installs it elsewhere.
    QString program;
    // What runs the app, when not this process: "ip netns exec NAME", say.
    QStringList launcher;
    const QString folder;
    const QString previewLogPath;
    const QString statusLogPath;
    const QString serverPath;
    // The app, or its driver when driven.
    QProcess process;

private:
    // The whole environment the app starts with.
    QProcessEnvironment launchEnvironment() const;
    bool launch(const QString& command, const QStringList& arguments);

    QSet<qint64> before;
    QString driverSaid;
};
