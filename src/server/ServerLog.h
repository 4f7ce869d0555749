#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <functional>

// The scrcpy server's console output, drained on the watcher's thread. Every complete line is
// offered to the taker first (the camera server's pose lines); the others are kept, the newest
// `keptLines` of them.
class ServerLog {
public:
    // True when it took the line; called on the thread that feeds the log. May be empty.
    using LineTaker = std::function<bool(const QString& line)>;

    // How many recent non-pose lines are kept, and the longest unterminated stretch held.
    static constexpr int keptLines = 12;
    static constexpr qsizetype maximumPending = 32768;

    explicit ServerLog(LineTaker taker);

    // Takes the next stretch of output, cut anywhere (a line may span several).
    void feed(QByteArrayView chunk);
    // The kept lines joined by line feeds, followed by an unterminated remainder if there is one.
    QString text() const;

    // Reads the output to its end, blocking, and returns its text().
    static QString readServerLog(QIODevice& output, const LineTaker& taker);

private:
    LineTaker taker;
    QByteArray pending;
    QStringList recent;
};
