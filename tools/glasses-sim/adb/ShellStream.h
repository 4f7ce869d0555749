#pragma once

#include "adb/AdbStream.h"
#include "common/AppProcess.h"

#include <QString>
#include <memory>

// The shell service: "shell:CMD" (plain output, no status) or "shell,v2,…:CMD" (output and exit
// status framed as id byte + 32-bit little-endian length + data). Command lines run in the
// glasses' sandboxed shell off the daemon's queue; app_process lines go to the launcher, whose
// process lives as long as the stream.
class ShellStream : public AdbStream {
public:
    ShellStream(AdbConnection& connection, quint32 localId, quint32 remoteId,
                const QString& service);
    ~ShellStream() override;

    void open() override;
    void received(const QByteArray& data) override;

private:
    void launch();
    void output(int channel, const QByteArray& bytes);
    void exited(int status);

    QString command;
    bool framed = false;
    bool done = false;
    std::unique_ptr<AppProcess> process;
};
