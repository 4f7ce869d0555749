#pragma once

#include <QObject>
#include <functional>

// Turns SIGINT and SIGTERM into a call on the calling thread's event loop, so a process ends
// through its normal quit path (a logout, `kill`, Ctrl-C in a terminal). The signal handler only
// writes a byte to a socket pair; everything else runs in the event loop. Once per process.
namespace TerminationSignals {

// False when the signals cannot be watched. `context` owns the watcher and must outlive it.
bool watch(QObject* context, std::function<void()> handler);

} // namespace TerminationSignals
