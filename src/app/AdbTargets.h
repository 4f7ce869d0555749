#pragma once

#include <QString>

// The debug-bridge targets the app connects ("adb connect 127.0.0.1:PORT"), kept in the state
// folder ("adb-targets.json") until adb has disconnected them: a run that could not (killed)
// leaves them "offline" in the adb server, and the next session disconnects them. The blocking
// calls run adb; never on the main thread.
namespace AdbTargets {

// Before `adb connect`.
void connecting(const QString& target);
// Runs "adb disconnect target" and forgets the target once adb has answered.
void disconnect(const QString& adb, const QString& target);
// Disconnects what earlier runs connected and never disconnected; targets of this run's sessions
// are left alone.
void disconnectEarlier(const QString& adb);

} // namespace AdbTargets
