#pragma once

#include <QString>
#include <QStringList>
#include <chrono>

// Runs an outside tool to completion: standard output and error merged into one pipe, read to the
// end, decoded as UTF-8 with invalid sequences replaced and trimmed. A launch failure yields the
// error's description as the output. A tool still running at the deadline is killed and counts
// as failed, with what it wrote so far. Blocks the calling thread; never call it on the main
// thread.
namespace Process {

struct Result {
    int status = -1;
    QString output;
    bool timedOut = false;
};

Result run(const QString& executable, const QStringList& arguments,
           std::chrono::milliseconds deadline);

} // namespace Process
