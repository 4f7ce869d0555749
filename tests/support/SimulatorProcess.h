#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// The simulated phone and glasses (vistrel-glasses-sim) as a process of their own, the way ./run
// starts them: its files (pairing code, events log, the glasses' storage) in one folder.
class SimulatorProcess {
public:
    SimulatorProcess() = default;
    // Stops a simulator still running.
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    // Starts it with its files in `folder` and `arguments` after its own; its phone bridge on
    // `phone`, else on a random loopback address (its ports are fixed, so parallel runs must not
    // share an address). True once it is ready.
    bool start(const QString& folder, const QStringList& arguments = {}, const QString& phone = {});
    // Ends it (a stopped one is let go on first) and waits: true when it ended by itself.
    bool stop();

    // What runs the simulator, when not this process: "ip netns exec NAME", say.
    QStringList launcher;

    QString folder() const { return out; }
    // The pairing code as the phone shows it, and as the text it holds.
    QString pairingImage() const { return out + QStringLiteral("/pairing.png"); }
    QString pairingText() const;
    QString eventsPath() const { return out + QStringLiteral("/events.jsonl"); }
    QString events() const;
    // The glasses' folder /data/local/tmp, where server files are pushed.
    QString serverFolder() const { return out + QStringLiteral("/sandbox/data-local-tmp"); }
    // What it printed so far.
    QString output();

    bool running() const { return process.state() != QProcess::NotRunning; }
    qint64 processId() const { return process.processId(); }
    bool signal(int number) const;
    // Lines for its input script (--input-script -).
    void write(const QByteArray& lines);
    QProcess process;

private:
    QString out;
    QString printed;
};
