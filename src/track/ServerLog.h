#pragma once

#include <QIODevice>
#include <QString>

class GlassesPoseFeed;

// The scrcpy server's console output, drained on the watcher's thread.
namespace ServerLog {

// How many recent non-pose lines are kept, and the longest unterminated stretch held.
inline constexpr int keptLines = 12;
inline constexpr qsizetype maximumPending = 32768;

// Reads the output to its end, blocking. Every complete line is offered to the pose feed first;
// the others are kept, the newest `keptLines` of them. Returns the kept lines joined by line
// feeds, followed by an unterminated remainder if there is one.
QString readServerLog(QIODevice& output, GlassesPoseFeed* poseFeed);

} // namespace ServerLog
