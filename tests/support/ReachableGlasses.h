#pragma once

#include "support/IsolatedEnvironment.h"
#include "support/SimulatorProcess.h"

#include <QString>
#include <optional>

// The simulated glasses as a process of their own (so their encoders' CPU is not this process's),
// their adb daemon on a free loopback port that adb reaches directly, in an environment of this
// process's own, with a stand-in server file for the code under test to push: what a benchmark
// of one stream needs. Disconnected, stopped and removed on destruction.
class ReachableGlasses {
public:
    ReachableGlasses() = default;
    ~ReachableGlasses();
    ReachableGlasses(const ReachableGlasses&) = delete;
    ReachableGlasses& operator=(const ReachableGlasses&) = delete;

    // Nothing once adb has them online, else what went wrong.
    std::optional<QString> start();
    void stop();

    // What the code under test runs, and where it finds the glasses and the file to push.
    struct Reach {
        QString adb;
        QString target;
        QString server;
    };
    Reach reach() const { return reached; }
    // The private folder; the simulator's files are in its "sim".
    QString folder() const { return isolation.folder(); }
    const SimulatorProcess& simulator() const { return process; }

private:
    IsolatedEnvironment isolation;
    SimulatorProcess process;
    Reach reached;
};
