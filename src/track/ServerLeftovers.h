#pragma once

#include <QStringList>

// Server files pushed to the glasses whose removal failed because the glasses were out of reach
// when their stream ended (a cut bridge). The next stream to reach the glasses removes them, so
// a run of reconnects leaves nothing behind. Shared by every stream of the process.
namespace ServerLeftovers {
void remember(const QStringList& paths);
// Every remembered path, forgotten here: the caller removes them, and remembers those it could not.
QStringList take();
} // namespace ServerLeftovers
