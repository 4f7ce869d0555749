/*
 * Drains a process's output until it ends, so the writer is not held up by a full pipe. Chunks
 * gather in a buffer that is cut into lines; the pose feed consumes its own, and a short tail of
 * the rest is returned.
 */
#include "track/ServerLog.h"

#include "platform/Uptime.h"
#include "track/GlassesPoseFeed.h"

#include <QStringList>

namespace ServerLog {

namespace {

// Also drops the carriage return that a CRLF ending leaves before the cut.
QString trimmedLine(const QByteArray& bytes) {
    QString line = QString::fromUtf8(bytes);
    const auto lineBreak = [](QChar c) { return c == QLatin1Char('\r') || c == QLatin1Char('\n'); };
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && lineBreak(line[begin])) {
        ++begin;
    }
    while (end > begin && lineBreak(line[end - 1])) {
        --end;
    }
    return line.sliced(begin, end - begin);
}

// What arrives next: a chunk, or an empty array once the output has ended.
QByteArray nextChunk(QIODevice& output) {
    for (;;) {
        QByteArray chunk = output.read(65536);
        if (!chunk.isEmpty()) {
            return chunk;
        }
        // Waits without a time limit. When the wait fails, `readAll` still picks up bytes that
        // came with the end; the empty result follows on a later call.
        if (!output.waitForReadyRead(-1)) {
            return output.readAll();
        }
    }
}

} // namespace

QString readServerLog(QIODevice& output, GlassesPoseFeed* poseFeed) {
    QByteArray buffer;
    QStringList recent;
    for (;;) {
        const QByteArray chunk = nextChunk(output);
        if (chunk.isEmpty()) {
            if (!buffer.isEmpty()) {
                recent.append(QString::fromUtf8(buffer));
            }
            return recent.join(QLatin1Char('\n'));
        }
        buffer += chunk;
        qsizetype start = 0;
        for (qsizetype end = buffer.indexOf('\n'); end >= 0; end = buffer.indexOf('\n', start)) {
            const QString line = trimmedLine(buffer.sliced(start, end - start));
            start = end + 1;
            if (poseFeed && poseFeed->ingest(line, Uptime::nanoseconds())) {
                continue;
            }
            recent.append(line);
            if (recent.size() > keptLines) {
                recent.removeFirst();
            }
        }
        // Only the unfinished line stays: from "a\nb\nc", `start` ends at 4 and "c" waits for its
        // rest.
        buffer.remove(0, start);
        if (buffer.size() > maximumPending) {
            buffer.clear();
        }
    }
}

} // namespace ServerLog
