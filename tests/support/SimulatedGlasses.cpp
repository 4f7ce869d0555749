/*
 * Runs the simulator inside this process and connects the real adb to it. A successful start
 * leaves both the simulator and its adb target set, and reset undoes the connection before it
 * destroys the simulator.
 */
#include "support/SimulatedGlasses.h"

#include "support/TestSupport.h"

using namespace std::chrono_literals;

SimulatedGlasses::~SimulatedGlasses() {
    reset();
}

bool SimulatedGlasses::start(GlassesSimulator::Options options, QString& error) {
    options.addresses = {TestSupport::randomLoopbackAddress()};
    // A port found free can be taken by a parallel test before the daemon listens on it.
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        options.adbListenPort = TestSupport::freeLoopbackPort();
        // Each attempt gets a new simulator, because the port is passed in at construction.
        simulator = std::make_unique<GlassesSimulator>(options);
        started = simulator->start(error);
    }
    if (!started) {
        simulator.reset();
        return false;
    }
    adbTarget = QStringLiteral("127.0.0.1:%1").arg(simulator->adbPort());
    // On this failure the simulator is kept, so the object still tests true until reset.
    if (const auto failure = TestSupport::adbOnlineFailure(adbTarget, 20s)) {
        error =
            QStringLiteral("adb never had the glasses online at %1: %2").arg(adbTarget, *failure);
        return false;
    }
    return true;
}

void SimulatedGlasses::reset() {
    if (simulator) {
        TestSupport::adb({QStringLiteral("disconnect"), adbTarget});
        simulator->stop();
        simulator.reset();
    }
}
