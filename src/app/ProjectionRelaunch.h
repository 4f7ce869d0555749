#pragma once

#include <QString>
#include <optional>

// Starting the app afresh for the language switch. Where the system can, the running process
// takes on a fresh image of the same executable with the same arguments and environment, so
// whoever waits for it (a terminal, ./run, a service manager) keeps waiting for the new start.
namespace ProjectionRelaunch {

// Returns only when no fresh start in this process is possible: with the reason when nothing
// started, or none when a new process was started instead and this one should exit now.
std::optional<QString> replaceProcess();

} // namespace ProjectionRelaunch
