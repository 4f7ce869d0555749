/*
 * Brings up the simulator as a child process and hands out what is needed to reach it over adb.
 * The steps of start run in order and the first to fail returns its reason; a simulator already
 * running by then stays up until stop or destruction.
 */
#include "support/ReachableGlasses.h"

#include "support/TestSupport.h"

#include <QStandardPaths>

using namespace std::chrono_literals;

ReachableGlasses::~ReachableGlasses() {
    stop();
}

std::optional<QString> ReachableGlasses::start() {
    reached.adb = QStandardPaths::findExecutable(QStringLiteral("adb"));
    if (reached.adb.isEmpty()) {
        return QStringLiteral("needs adb on PATH");
    }
    // A port found free can be taken by another run before the daemon listens on it.
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        const quint16 port = TestSupport::freeLoopbackPort();
        started = process.start(folder() + QStringLiteral("/sim"),
                                {QStringLiteral("--adb-listen"), QString::number(port)});
        // Set on each attempt, so after the loop it names the port of the last one, which is the
        // one that started.
        reached.target = QStringLiteral("127.0.0.1:%1").arg(port);
    }
    if (!started) {
        return QStringLiteral("the simulator (vistrel-glasses-sim beside this program) did not "
                              "start");
    }
    if (const auto failure = TestSupport::adbOnlineFailure(reached.target, 20s)) {
        return QStringLiteral("the simulated glasses never came online: ") + *failure;
    }
    reached.server = folder() + QStringLiteral("/scrcpy-server");
    if (!TestSupport::writeStandIn(reached.server)) {
        return QStringLiteral("cannot write ") + reached.server;
    }
    return std::nullopt;
}

void ReachableGlasses::stop() {
    // Makes a repeated stop harmless. The disconnect comes first, while the simulator still runs.
    if (process.running()) {
        TestSupport::adb({QStringLiteral("disconnect"), reached.target});
        process.stop();
    }
}
