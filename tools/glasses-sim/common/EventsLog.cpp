/*
 * Appends each event as one line of compact JSON, built outside the lock and flushed under it, so
 * that lines from different threads never mix and a reader can follow the log live.
 */
#include "common/EventsLog.h"

#include "platform/Uptime.h"

#include <QJsonDocument>

EventsLog::EventsLog(const QString& path) : file(path) {
    if (!path.isEmpty()) {
        file.open(QIODevice::WriteOnly | QIODevice::Append);
    }
}

void EventsLog::write(const QString& event, QJsonObject fields) {
    // Inserted last, so these two replace any "event" or "t" the caller passed.
    fields.insert(QStringLiteral("event"), event);
    fields.insert(QStringLiteral("t"), Uptime::seconds());
    const QByteArray line = QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n';
    const std::lock_guard guard(lock);
    if (file.isOpen()) {
        file.write(line);
        file.flush();
    }
}
