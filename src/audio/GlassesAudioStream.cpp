/*
 * Runs the connection to the audio server as a small state machine on one serial queue. `start`
 * launches the server and opens a socket; bytes flow from `readAvailable` through the parser to
 * the `packet` handler. A connection that ends before the codec identifier is replaced after a
 * delay, one that ends later gives the stream up. `stopped` and `link` are the shared state:
 * callbacks from sockets and timers check them, so work left over from an earlier connection has
 * no effect.
 */
#include "audio/GlassesAudioStream.h"

#include "server/ScrcpySession.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace {

constexpr qint64 largestRead = 32768;

void cancel(QTcpSocket* connection) {
    // Signals go first, since abort() can emit `disconnected`. The deletion is deferred because
    // this may run inside one of the socket's own handlers.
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

// `launcher` is built from `queue` and `scid`, so both must stay declared before it.
GlassesAudioStream::GlassesAudioStream(Passkey, QString adb, QString target, QString server,
                                       std::function<void(GlassesAudioPacket)> packet,
                                       std::function<void()> failed)
    : scid(ScrcpySession::makeScid()),
      queue(std::make_unique<SerialQueue>("com.qorvi.vistrel.audio")), packet(std::move(packet)),
      failed(std::move(failed)),
      // The server's output is not needed, nor its exit: a lost connection tells.
      launcher(ScrcpyServer::create(*queue, std::move(adb), std::move(target), std::move(server),
                                    ScrcpyServerOptions::audio(scid), {}, {})) {}

GlassesAudioStream::~GlassesAudioStream() = default;

QString GlassesAudioStream::serverFile() const {
    return launcher->options().remoteFile();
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

void GlassesAudioStream::runStart() {
    if (stopped) {
        return;
    }
    // Whatever step fails, the stream gives up without a message.
    if (launcher->start()) {
        giveUp();
        return;
    }
    connect();
    // Counts from the end of the launch and spans all reconnect attempts; once the identifier has
    // been read it does nothing.
    queue->postAfter(headerTimeout, [weak = weak_from_this()] {
        if (auto self = weak.lock(); self && !self->stopped && !self->parser.headerRead()) {
            self->giveUp();
        }
    });
}

void GlassesAudioStream::connect() {
    // Also reached from the reconnect timer, so the stream may have stopped meanwhile. Without a
    // port no attempt follows, and the header timeout ends the stream.
    const std::optional<quint16> port = launcher->port();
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
    // One failure can raise both signals; the first clears `link`, so the second finds no current
    // stream.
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
    // `link` is tested again for each read because handling a chunk can end the connection.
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
    // Part of an identifier must not survive into the next connection: two leftover bytes would
    // shift the new one and fail the parser's check.
    if (!parser.headerRead() && launcher->running()) {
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
    // Called while `stopped` is still false; `release` then sets it, which keeps a second call
    // from reporting again.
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
    launcher->stop();
}
