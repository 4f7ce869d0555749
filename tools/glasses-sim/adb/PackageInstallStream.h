#pragma once

#include "adb/AdbStream.h"

#include <QByteArray>
#include <QStringList>
#include <optional>

// The package manager's streamed install, "exec:cmd package 'install' [FLAGS] -S SIZE": reads
// SIZE bytes of the package from the host, then answers as the package manager does, "Success"
// for a package (a zip archive) and a "Failure [REASON]" line for anything else. Nothing is
// stored: what an install would change on the glasses is only written to the events log.
class PackageInstallStream : public AdbStream {
public:
    PackageInstallStream(AdbConnection& connection, quint32 localId, quint32 remoteId,
                         const QString& service);
    ~PackageInstallStream() override;

    // Whether the service is an install this stream serves.
    static bool serves(const QString& service);

    void open() override;
    void received(const QByteArray& data) override;

private:
    void answer(const QByteArray& line);
    void log(const QString& result);

    QStringList flags;
    std::optional<qint64> size;
    qint64 receivedBytes = 0;
    // The package's first bytes, enough to tell a zip archive.
    QByteArray head;
    bool answered = false;
};
