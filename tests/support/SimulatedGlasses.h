#pragma once

#include "bridge/GlassesSimulator.h"

#include <QString>
#include <memory>

// The simulated glasses in this process, behind the real adb: their daemon on a free loopback
// port that adb reaches directly, their phone bridge on a random loopback address (its ports are
// fixed, so parallel tests must not share one). Reset on destruction.
class SimulatedGlasses {
public:
    SimulatedGlasses() = default;
    ~SimulatedGlasses();
    SimulatedGlasses(const SimulatedGlasses&) = delete;
    SimulatedGlasses& operator=(const SimulatedGlasses&) = delete;

    // Starts them with `options` (address and adb port chosen here); true once adb has them
    // online, else false with the reason in `error`.
    bool start(GlassesSimulator::Options options, QString& error);
    // Disconnects and stops them.
    void reset();

    QString target() const { return adbTarget; }
    GlassesSimulator* operator->() const { return simulator.get(); }
    explicit operator bool() const { return simulator != nullptr; }

private:
    std::unique_ptr<GlassesSimulator> simulator;
    QString adbTarget;
};
