#pragma once

#include "adb/AdbStream.h"

#include <QSaveFile>
#include <memory>

// The file-sync service: STAT, LST2/STA2, SEND with DATA and DONE, QUIT. Every device path
// goes through the sandbox; a path outside it is refused and nothing is read or written. A file
// lands under its name only once it has arrived whole: a push that fails or is cut short leaves
// nothing behind.
class SyncStream : public AdbStream {
public:
    SyncStream(AdbConnection& connection, quint32 localId, quint32 remoteId,
               const QString& service);

    void open() override;
    void received(const QByteArray& data) override;

private:
    // Handles the first whole request in incoming; false when more bytes are needed.
    bool handleRequest();
    void stat(const QByteArray& id, const QString& devicePath);
    void beginSend(const QString& request);
    void endSend();
    void fail(const QString& message);

    QByteArray incoming;
    bool quit = false;
    // The file being received; empty while a refused send drains its data.
    std::unique_ptr<QSaveFile> file;
    bool sending = false;
    QString sendPath;
    QString sendError;
    quint32 sendMode = 0;
    qint64 sendBytes = 0;
    // The push hit the stall fault and is no longer read.
    bool stalled = false;
};
