#pragma once

#include "platform/Process.h"

#include <QDeadlineTimer>
#include <QString>
#include <QStringList>
#include <atomic>

// Runs an outside tool to completion like Process::run, standard input on the null device, and
// kills it as soon as `stop` is set from any thread (or at the deadline): a file transfer may
// take minutes, and ending the session must not wait for it. A run asked to stop before it
// starts launches nothing. Blocks the calling thread; never call it on the main thread.
namespace StoppableRun {

struct Result : Process::Result {
    bool stopped = false;
};

Result run(const QString& executable, const QStringList& arguments, QDeadlineTimer deadline,
           const std::atomic<bool>& stop);

} // namespace StoppableRun
