#pragma once

#include <QFile>
#include <QJsonObject>
#include <QString>
#include <mutex>

// The simulator's events log: one JSON object per line, {"event": NAME, "t": uptime seconds, ...}.
// Tests read it to see what the desktop did to the glasses. Safe to write from any thread; a log
// made without a path records nothing.
class EventsLog {
public:
    explicit EventsLog(const QString& path = {});
    void write(const QString& event, QJsonObject fields = {});

private:
    std::mutex lock;
    QFile file;
};
