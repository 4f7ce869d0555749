/*
 * Answers a host's shell request by running one command line and sending back its output and exit
 * status. open() either hands the line to the launcher or runs it on a worker pool; both ways end
 * in output() and exited(), which are called on the daemon's queue through a QPointer, since the
 * stream may be gone by then. The done flag, set once in exited(), stops later output and a second
 * exit, and tells the destructor whether a status was already logged.
 */
#include "adb/ShellStream.h"

#include "adb/AdbConnection.h"
#include "adb/AdbDaemon.h"
#include "adb/GlassesShell.h"
#include "platform/PoolWork.h"

#include <QJsonObject>
#include <QPointer>
#include <QtEndian>

namespace {

constexpr char stdoutId = 1;
constexpr char stderrId = 2;
constexpr char exitId = 3;

// The length counts the data without the five header bytes: "abc" on id 1 becomes 01 03 00 00 00
// 61 62 63.
QByteArray packet(int id, const QByteArray& data) {
    QByteArray header(5, Qt::Uninitialized);
    header[0] = static_cast<char>(id);
    qToLittleEndian(static_cast<quint32>(data.size()), header.data() + 1);
    return header + data;
}

} // namespace

ShellStream::ShellStream(AdbConnection& connection, quint32 localId, quint32 remoteId,
                         const QString& service)
    : AdbStream(connection, localId, remoteId, service) {
    // "shell" [ "," arguments ] ":" command; the arguments name the protocol and terminal type.
    const qsizetype colon = service.indexOf(QLatin1Char(':'));
    // Cutting at the first colon keeps later ones in the command: "shell,v2:echo a:b" gives the
    // command "echo a:b" and the arguments "shell" and "v2".
    command = service.mid(colon + 1);
    const QStringList arguments = service.left(colon).split(QLatin1Char(','));
    framed = arguments.contains(QLatin1String("v2"));
}

ShellStream::~ShellStream() {
    if (!done) {
        // The host hung up first (for a running server, that is how it is stopped).
        connection.daemon.options().events.write(
            QStringLiteral("shell"),
            {{QStringLiteral("command"), command}, {QStringLiteral("status"), -1}});
    }
}

void ShellStream::open() {
    accept();
    AdbDaemon& daemon = connection.daemon;
    if (daemon.options().launcher && GlassesShell::launchesAppProcess(command)) {
        launch();
        return;
    }
    QPointer<ShellStream> self(this);
    const SerialQueue& queue = daemon.queue();
    PoolWork::start(daemon.workers(),
                    [&shell = daemon.shell(), &queue, self, line = command]() mutable {
                        // Runs on a pool thread, so the stream itself is not touched here; self is
                        // tested and used after the post to the queue.
                        const GlassesShell::Result result = shell.run(line);
                        queue.post([self = std::move(self), result] {
                            if (self) {
                                self->output(stdoutId, result.out);
                                self->output(stderrId, result.err);
                                self->exited(result.status);
                            }
                        });
                    });
}

void ShellStream::received(const QByteArray&) {
    // Standard input, its end and window sizes: nothing here reads them.
    acknowledge();
}

void ShellStream::launch() {
    const SerialQueue& queue = connection.daemon.queue();
    const QPointer<ShellStream> self(this);
    AppProcessIO io;
    io.output = [&queue, self](QByteArray bytes) {
        queue.post([self, bytes = std::move(bytes)] {
            if (self) {
                self->output(stdoutId, bytes);
            }
        });
    };
    io.exited = [&queue, self](int status) {
        queue.post([self, status] {
            if (self) {
                self->exited(status);
            }
        });
    };
    process = connection.daemon.options().launcher(command, std::move(io));
}

void ShellStream::output(int channel, const QByteArray& bytes) {
    if (bytes.isEmpty() || done) {
        return;
    }
    // Without framing the channel is lost, so both outputs reach the host as one run of bytes.
    if (!framed) {
        send(bytes);
        return;
    }
    send(packet(channel, bytes));
}

void ShellStream::exited(int status) {
    if (done) {
        return;
    }
    done = true;
    if (framed) {
        // One byte carries the status, so 256 arrives as 0 and -1 as 255; the event below logs the
        // uncut number.
        send(packet(exitId, QByteArray(1, static_cast<char>(status & 0xff))));
    }
    connection.daemon.options().events.write(
        QStringLiteral("shell"),
        {{QStringLiteral("command"), command}, {QStringLiteral("status"), status}});
    finish();
}
