#include "server/ServerLog.h"

namespace {

QString trimmedLine(QByteArrayView bytes) {
    const auto lineBreak = [](char c) { return c == '\r' || c == '\n'; };
    while (!bytes.isEmpty() && lineBreak(bytes.front())) {
        bytes = bytes.sliced(1);
    }
    while (!bytes.isEmpty() && lineBreak(bytes.back())) {
        bytes.chop(1);
    }
    return QString::fromUtf8(bytes);
}

// What arrives next: a chunk, or an empty array once the output has ended.
QByteArray nextChunk(QIODevice& output) {
    for (;;) {
        QByteArray chunk = output.read(65536);
        if (!chunk.isEmpty()) {
            return chunk;
        }
        if (!output.waitForReadyRead(-1)) {
            return output.readAll();
        }
    }
}

} // namespace

ServerLog::ServerLog(LineTaker taker) : taker(std::move(taker)) {}

void ServerLog::feed(QByteArrayView chunk) {
    for (qsizetype end = chunk.indexOf('\n'); end >= 0; end = chunk.indexOf('\n')) {
        // A line that began in an earlier chunk is completed in the pending bytes; a line wholly
        // inside this chunk is read in place.
        QString line;
        if (pending.isEmpty()) {
            line = trimmedLine(chunk.first(end));
        } else {
            pending += chunk.first(end);
            line = trimmedLine(pending);
            pending.clear();
        }
        chunk = chunk.sliced(end + 1);
        if (taker && taker(line)) {
            continue;
        }
        recent.append(line);
        if (recent.size() > keptLines) {
            recent.removeFirst();
        }
    }
    pending += chunk;
    if (pending.size() > maximumPending) {
        pending.clear();
    }
}

QString ServerLog::text() const {
    QStringList lines = recent;
    if (!pending.isEmpty()) {
        lines.append(QString::fromUtf8(pending));
    }
    return lines.join(QLatin1Char('\n'));
}

QString ServerLog::readServerLog(QIODevice& output, const LineTaker& taker) {
    ServerLog log(taker);
    for (QByteArray chunk = nextChunk(output); !chunk.isEmpty(); chunk = nextChunk(output)) {
        log.feed(chunk);
    }
    return log.text();
}
