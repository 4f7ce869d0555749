#include "audio/GlassesAudioStream.h"

#include "track/ScrcpySession.h"
#include "track/ScrcpyTrack.h"
#include "track/ServerLeftovers.h"

#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>

namespace {

constexpr qint64 largestRead = 32768;

void cancel(QTcpSocket* connection) {
    QObject::disconnect(connection, nullptr, nullptr, nullptr);
    connection->abort();
    connection->deleteLater();
}

} // namespace

std::shared_ptr<GlassesAudioStream>
GlassesAudioStream::create(QString adb, QString target, QString server,
                           std::function<void(GlassesAudioPacket)> packet,
                           std::function<void()> failed) {
    return std::make_shared<GlassesAudioStream>(Passkey{}, std::move(adb), std::move(target),
                                                std::move(server), std::move(packet),
                                                std::move(failed));
}

GlassesAudioStream::GlassesAudioStream(Passkey, QString adb, QString target, QString server,
                                       std::function<void(GlassesAudioPacket)> packet,
                                       std::function<void()> failed)
    : scid(ScrcpySession::makeScid()),
      queue(std::make_unique<SerialQueue>("com.qorvi.vistrel.audio")), adb(std::move(adb)),
      target(std::move(target)), server(std::move(server)), packet(std::move(packet)),
      failed(std::move(failed)) {}

GlassesAudioStream::~GlassesAudioStream() {
    if (process) {
        // Never stopped: the launcher belongs to the queue's thread and ends there.
        queue->sync([this] { process.reset(); });
    }
}

QString GlassesAudioStream::serverFile() const {
    return QStringLiteral("/data/local/tmp/qorvi-audio-") + scid + QStringLiteral(".jar");
}

void GlassesAudioStream::start() {
    queue->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->runStart();
        }
    });
}

void GlassesAudioStream::stop(std::function<void()> released) {
    // Strong: the forward and the server file are removed even when the owner lets go at once.
    queue->post([self = shared_from_this(), released = std::move(released)] {
        self->release();
        if (released) {
            released();
        }
    });
}

std::unique_ptr<QProcess> GlassesAudioStream::adbProcess(const QStringList& arguments) const {
    auto child = std::make_unique<QProcess>();
    child->setProgram(adb);
    child->setArguments(QStringList{QStringLiteral("-s"), target} + arguments);
    child->setStandardInputFile(QProcess::nullDevice());
    child->setStandardOutputFile(QProcess::nullDevice());
    child->setStandardErrorFile(QProcess::nullDevice());
    return child;
}

std::optional<QString> GlassesAudioStream::command(const QStringList& arguments,
                                                   std::chrono::milliseconds deadline) const {
    const auto child = adbProcess(arguments);
    // Standard output only; what adb says on standard error is never shown.
    child->setStandardOutputFile(QString());
    child->setProcessChannelMode(QProcess::SeparateChannels);
    child->start();
    if (!child->waitForStarted(-1)) {
        return std::nullopt;
    }
    child->closeWriteChannel();
    // Glasses that stopped answering must not hold the stream, and with it the app's quit.
    if (!child->waitForFinished(int(deadline.count()))) {
        child->kill();
        child->waitForFinished(-1);
        return std::nullopt;
    }
    if (child->exitStatus() != QProcess::NormalExit || child->exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(child->readAllStandardOutput()).trimmed();
}

void GlassesAudioStream::runStart() {
    if (stopped) {
        return;
    }
    ServerLeftovers::pushed(target, serverFile());
    if (!command({QStringLiteral("push"), server, serverFile()}, ScrcpyTrack::pushDeadline)) {
        giveUp();
        return;
    }
    // The glasses answer: remove what earlier streams left. The names are checked to be the
    // app's own, so joining them into one shell line is safe.
    ServerLeftovers::clean(target, [this](const QStringList& stale) {
        return command({QStringLiteral("shell"), QStringLiteral("rm -f ") + stale.join(' ')},
                       ScrcpyTrack::shellDeadline)
            .has_value();
    });
    const auto forward = command({QStringLiteral("forward"), QStringLiteral("tcp:0"),
                                  QStringLiteral("localabstract:scrcpy_") + scid},
                                 ScrcpyTrack::forwardDeadline);
    port = forward ? ScrcpySession::portNumber(*forward) : std::nullopt;
    if (!port) {
        giveUp();
        return;
    }
    const QString commandLine =
        QStringLiteral("CLASSPATH=") + serverFile() +
        QStringLiteral(" app_process / com.genymobile.scrcpy.Server 5.0.1") +
        QStringLiteral(" scid=") + scid +
        QStringLiteral(" log_level=warn tunnel_forward=true cleanup=false") +
        QStringLiteral(" video=false control=false audio=true audio_codec=raw"
                       " audio_source=playback audio_dup=true") +
        QStringLiteral(" send_device_meta=false send_dummy_byte=false");
    process = adbProcess({QStringLiteral("shell"), QStringLiteral("-n"), commandLine});
    process->start();
    if (!process->waitForStarted(-1)) {
        giveUp();
        return;
    }
    connect();
    queue->postAfter(headerTimeout, [weak = weak_from_this()] {
        if (auto self = weak.lock(); self && !self->stopped && !self->parser.headerRead()) {
            self->giveUp();
        }
    });
}

void GlassesAudioStream::connect() {
    if (stopped || !port) {
        return;
    }
    auto* connection = new QTcpSocket;
    link = connection;
    const std::weak_ptr<GlassesAudioStream> weak = weak_from_this();
    // Each handler acts only while this connection is the current one of a running stream.
    const auto current = [weak, connection]() -> std::shared_ptr<GlassesAudioStream> {
        auto self = weak.lock();
        return self && !self->stopped && self->link == connection ? self : nullptr;
    };
    QObject::connect(connection, &QTcpSocket::readyRead, connection, [current, connection] {
        if (auto self = current()) {
            self->readAvailable(connection);
        }
    });
    const auto ended = [current, connection] {
        if (auto self = current()) {
            // What arrived before the end still counts.
            self->readAvailable(connection);
            if (self->link == connection) {
                self->disconnected(connection);
            }
        }
    };
    QObject::connect(connection, &QTcpSocket::errorOccurred, connection, ended);
    QObject::connect(connection, &QTcpSocket::disconnected, connection, ended);
    connection->connectToHost(QHostAddress(QHostAddress::LocalHost), *port);
}

void GlassesAudioStream::readAvailable(QTcpSocket* connection) {
    while (link == connection && connection->bytesAvailable() > 0) {
        if (!parser.deliver(connection->read(largestRead), packet)) {
            giveUp();
            return;
        }
    }
}

void GlassesAudioStream::disconnected(QTcpSocket* connection) {
    link = nullptr;
    cancel(connection);
    if (!parser.headerRead() && process && process->state() == QProcess::Running) {
        // The server is not listening yet.
        parser.clear();
        queue->postAfter(reconnectDelay, [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->connect();
            }
        });
        return;
    }
    giveUp();
}

void GlassesAudioStream::giveUp() {
    if (stopped) {
        return;
    }
    failed();
    release();
}

void GlassesAudioStream::release() {
    if (stopped) {
        return;
    }
    stopped = true;
    if (link) {
        cancel(link);
        link = nullptr;
    }
    if (process) {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(3000)) {
                process->kill();
                process->waitForFinished(-1);
            }
        }
        process.reset();
    }
    if (port) {
        command({QStringLiteral("forward"), QStringLiteral("--remove"),
                 QStringLiteral("tcp:") + QString::number(*port)},
                ScrcpyTrack::forwardDeadline);
    }
    const bool removed = command({QStringLiteral("shell"), QStringLiteral("rm -f ") + serverFile()},
                                 ScrcpyTrack::shellDeadline)
                             .has_value();
    ServerLeftovers::released(target, serverFile(), removed);
}
