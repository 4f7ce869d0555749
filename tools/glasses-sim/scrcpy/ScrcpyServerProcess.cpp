#include "scrcpy/ScrcpyServerProcess.h"

#include "common/EventsLog.h"
#include "platform/SerialQueue.h"
#include "platform/Uptime.h"
#include "scrcpy/AudioTone.h"
#include "scrcpy/BusyScene.h"
#include "scrcpy/CameraScene.h"
#include "scrcpy/HeadMotion.h"
#include "scrcpy/ScreenTimecode.h"

#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <thread>

namespace {

// The longest start of `text` in UTF-8 within `limit` bytes that ends between characters, as the
// real server cuts the device name.
QByteArray utf8Prefix(const QString& text, int limit) {
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() <= limit) {
        return bytes;
    }
    int end = limit;
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) {
        --end;
    }
    return bytes.left(end);
}

constexpr quint64 packetFlagSession = quint64(1) << 63;
constexpr quint64 packetFlagConfig = quint64(1) << 62;
constexpr quint64 packetFlagKeyFrame = quint64(1) << 61;
constexpr quint64 packetFlagExposure = quint64(1) << 60;

constexpr qint64 poseInterval = 5000; // microseconds: 200 Hz
constexpr qint64 exposureLead = 8000; // microseconds between exposure and read-out
// A reader that stops reading holds up the stream as a full socket would, instead of letting
// the backlog grow without bound.
constexpr qint64 writeBacklogLimit = 4 << 20;
// The longest texts the server's control reader takes, in UTF-8 bytes.
constexpr quint32 injectTextLimit = 300;
constexpr quint32 clipboardTextLimit = (1 << 18) - 14;

// The glasses' clock for time stamps, exposures and poses: microseconds of uptime.
qint64 glassesMicroseconds() {
    return static_cast<qint64>(Uptime::nanoseconds() / 1000);
}

QByteArray be32(quint32 value) {
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray be64(quint64 value) {
    QByteArray bytes(8, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray codecId(const char* name) {
    QByteArray id(4, '\0');
    const QByteArray text(name);
    id.replace(4 - text.size(), text.size(), text);
    return id;
}

int levelRank(const QString& level) {
    static const QStringList order = {QStringLiteral("verbose"), QStringLiteral("debug"),
                                      QStringLiteral("info"), QStringLiteral("warn"),
                                      QStringLiteral("error")};
    return static_cast<int>(order.indexOf(level));
}

QSize evenFit(QSize size, int maxSize) {
    if (maxSize > 0 && std::max(size.width(), size.height()) > maxSize) {
        size = size.scaled(maxSize, maxSize, Qt::KeepAspectRatio);
    }
    return QSize(size.width() & ~1, size.height() & ~1);
}

// The slice NAL units of an access unit with their header byte kept and their bits replaced by
// a slice header no picture can have (first_mb_in_slice far beyond the last macroblock).
QByteArray corruptSlices(const QByteArray& accessUnit) {
    QByteArray corrupt = accessUnit;
    for (qsizetype at = corrupt.indexOf(QByteArrayView("\0\0\1", 3)); at >= 0;
         at = corrupt.indexOf(QByteArrayView("\0\0\1", 3), at + 3)) {
        const qsizetype header = at + 3;
        const qsizetype next = corrupt.indexOf(QByteArrayView("\0\0\1", 3), header);
        qsizetype end = next < 0 ? corrupt.size() : next;
        while (end > header && corrupt[end - 1] == '\0') {
            --end; // the zeros of a four-byte start code
        }
        const int type = header < corrupt.size() ? corrupt[header] & 0x1F : 0;
        if ((type == 1 || type == 5) && end - header > 3) {
            corrupt[header + 1] = '\0';
            corrupt[header + 2] = '\1';
            std::fill(corrupt.begin() + header + 3, corrupt.begin() + end, '\xff');
        }
    }
    return corrupt;
}

QString touchActionName(int action) {
    switch (action) {
    case 0:
        return QStringLiteral("down");
    case 1:
        return QStringLiteral("up");
    case 2:
        return QStringLiteral("move");
    default:
        return QString::number(action);
    }
}

} // namespace

ScrcpyServerProcess::ScrcpyServerProcess(QString socketPath, StandInServerOptions server,
                                         ScrcpyServerStandIn::Options faults, EventsLog& events,
                                         AppProcessIO io)
    : socketPath(std::move(socketPath)), server(std::move(server)), faults(std::move(faults)),
      events(events), io(std::move(io)),
      queue(std::make_unique<SerialQueue>("com.qorvi.vistrel.sim.scrcpy")) {
    queue->post([this] { start(); });
}

ScrcpyServerProcess::~ScrcpyServerProcess() {
    const auto end = [this] {
        if (!stopped) {
            stopped = true;
            teardown();
            // Ended from outside, as by the signal a closed shell stream delivers.
            events.write(QStringLiteral("server_exit"), {{QStringLiteral("status"), 143}});
        }
    };
    if (!queue->isCurrent()) {
        queue->sync(end);
        return;
    }
    // Destroyed from its own exit report: the queue cannot join itself, so another thread
    // waits for the current step to return and then ends the queue.
    end();
    std::thread([q = std::move(queue)]() mutable { q.reset(); }).detach();
}

void ScrcpyServerProcess::print(const QString& level, const QString& text) {
    if (levelRank(level) >= levelRank(server.logLevel)) {
        io.output(QStringLiteral("[server] %1: %2\n").arg(level.toUpper(), text).toUtf8());
    }
}

void ScrcpyServerProcess::start() {
    const QString source = !server.video ? QStringLiteral("audio") : server.videoSource;
    events.write(QStringLiteral("server_start"),
                 {{QStringLiteral("scid"), server.scid},
                  {QStringLiteral("source"), source},
                  {QStringLiteral("head_tracking"), server.headTracking && server.camera()},
                  {QStringLiteral("options"), server.given}});
    print(QStringLiteral("info"),
          QStringLiteral("Device: [Qorvi] %1 (Android 12)").arg(faults.deviceName));
    if (faults.headTrackingFails && server.camera() && server.headTracking) {
        io.output("[server] ERROR: Could not open the head-tracking sensor\n");
        finish(1);
        return;
    }
    if (faults.serverExitEarly || (!server.video && faults.audio.fault == AudioTone::Fault::exit)) {
        print(QStringLiteral("info"), QStringLiteral("Starting encoder"));
        io.output("[server] ERROR: Could not open the encoder: java.lang.IllegalStateException\n");
        io.output("[server] ERROR: Exception on thread main, exiting\n");
        finish(1);
        return;
    }
    root = new QObject;
    alive = new QObject;
    listener = new QLocalServer(root);
    QLocalServer::removeServer(socketPath);
    if (!listener->listen(socketPath)) {
        io.output(("[server] ERROR: Could not listen on " + server.socketName() + ": " +
                   listener->errorString() + "\n")
                      .toUtf8());
        finish(1);
        return;
    }
    QObject::connect(listener, &QLocalServer::newConnection, alive, [this] { accept(); });
    if (server.video) {
        roles.push_back(Role::video);
    }
    if (server.audio) {
        roles.push_back(Role::audio);
    }
    if (server.control) {
        roles.push_back(Role::control);
    }
    if (server.video && server.camera() && server.headTracking) {
        io.output((HeadMotion::focalLine(faults.cameraOrientation) + QLatin1Char('\n')).toUtf8());
        nextPose = glassesMicroseconds() / poseInterval * poseInterval;
        poseTimer = new QTimer(root);
        poseTimer->setTimerType(Qt::PreciseTimer);
        QObject::connect(poseTimer, &QTimer::timeout, alive, [this] { sendPoses(); });
        poseTimer->start(std::chrono::milliseconds(poseInterval / 1000));
    }
}

void ScrcpyServerProcess::accept() {
    while (!stopped && listener->hasPendingConnections()) {
        QLocalSocket* socket = listener->nextPendingConnection();
        if (sockets.size() == roles.size()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const Role role = roles[sockets.size()];
        sockets.push_back(socket);
        // Any connection lost ends the session, and with it the server.
        QObject::connect(socket, &QLocalSocket::disconnected, alive, [this] { finish(0); });
        const bool silent = role == Role::video && faults.stallVideoAfter == 0.0;
        if (silent) {
            video = socket;
            print(QStringLiteral("debug"), QStringLiteral("video connection accepted"));
            continue;
        }
        if (sockets.size() == 1 && server.sendDummyByte) {
            const bool bad = streamFault() == ScrcpyServerStandIn::StreamFault::badDummy;
            socket->write(QByteArray(1, bad ? '\1' : '\0'));
        }
        switch (role) {
        case Role::video:
            video = socket;
            break;
        case Role::audio:
            audio = socket;
            break;
        case Role::control:
            control = socket;
            QObject::connect(socket, &QLocalSocket::readyRead, alive, [this] { readControl(); });
            break;
        }
        if (sockets.size() == roles.size()) {
            begin();
        }
    }
}

void ScrcpyServerProcess::begin() {
    if (video != nullptr && faults.stallVideoAfter == 0.0) {
        return;
    }
    if (server.sendDeviceMeta) {
        QByteArray name = faults.deviceNameField.value_or(utf8Prefix(faults.deviceName, 63));
        name.append(QByteArray(64 - name.size(), '\0'));
        sockets.front()->write(name);
    }
    if (audio != nullptr) {
        audioTone = std::make_unique<AudioTone>(*audio, server, faults.audio, events);
    }
    if (video == nullptr) {
        return;
    }
    if (server.sendCodecMeta) {
        video->write(codecId(faults.badCodec ? "h265" : "h264"));
    }
    fps = server.maxFps > 0 ? server.maxFps : 30;
    videoStartedAt = Uptime::nanoseconds();
    const bool sideways = faults.cameraOrientation % 180 != 0;
    const QSize native = !server.camera() ? faults.screen
                         : sideways       ? QSize(1080, 1920)
                                          : QSize(1920, 1080);
    if (!openVideo(evenFit(native, server.maxSize))) {
        return;
    }
    frameTimer = new QTimer(root);
    frameTimer->setSingleShot(true);
    frameTimer->setTimerType(Qt::PreciseTimer);
    QObject::connect(frameTimer, &QTimer::timeout, alive, [this] { sendFrame(); });
    scheduleFrame();
    if (faults.stallVideoAfter) {
        QTimer::singleShot(std::chrono::milliseconds(qint64(*faults.stallVideoAfter * 1000)), alive,
                           [this] {
                               if (!stopped) {
                                   videoStalled = true;
                                   print(QStringLiteral("debug"), QStringLiteral("video stalled"));
                               }
                           });
    }
    if (faults.stopCameraAfter && server.camera()) {
        QTimer::singleShot(std::chrono::milliseconds(qint64(*faults.stopCameraAfter * 1000)), alive,
                           [this] { videoStalled = true; });
    }
    if (faults.resizeAfter && !server.camera()) {
        QTimer::singleShot(std::chrono::milliseconds(qint64(*faults.resizeAfter * 1000)), alive,
                           [this] { resize(); });
    }
}

bool ScrcpyServerProcess::openVideo(QSize size) {
    auto opened = H264Encoder::open(size, fps, server.videoBitRate);
    if (auto* error = std::get_if<QString>(&opened)) {
        io.output(("[server] ERROR: " + *error + "\n").toUtf8());
        finish(1);
        return false;
    }
    encoder = std::move(std::get<std::unique_ptr<H264Encoder>>(opened));
    videoSize = size;
    framesStartedAt = Uptime::nanoseconds();
    framesAtSize = 0;
    print(QStringLiteral("info"),
          QStringLiteral("Video size %1x%2").arg(size.width()).arg(size.height()));
    if (server.sendFrameMeta) {
        // The size announcement of a new encoding session: flags word, width, then height.
        video->write(be32(quint32(packetFlagSession >> 32)) + be32(quint32(size.width())) +
                     be32(quint32(size.height())));
        const QByteArray configuration = encoder->configuration();
        video->write(be64(packetFlagConfig) + be32(quint32(configuration.size())) + configuration);
    } else {
        video->write(encoder->configuration());
    }
    return true;
}

void ScrcpyServerProcess::scheduleFrame() {
    const quint64 due = framesStartedAt + quint64(framesAtSize) * 1'000'000'000ULL / quint64(fps);
    const quint64 now = Uptime::nanoseconds();
    frameTimer->start(std::chrono::milliseconds(due > now ? (due - now) / 1'000'000 : 0));
}

void ScrcpyServerProcess::sendFrame() {
    if (stopped || videoStalled) {
        return;
    }
    ++framesAtSize;
    if (video->bytesToWrite() < writeBacklogLimit) {
        qint64 pts = glassesMicroseconds();
        const bool exposure = server.camera() && server.headTracking;
        QImage picture(videoSize, QImage::Format_RGB32);
        if (server.camera()) {
            picture =
                CameraScene::sensorImage(videoSize, faults.cameraOrientation, pts - exposureLead);
        } else {
            hud.paint(picture, framesSent);
            if (faults.busy) {
                BusyScene::paint(picture, framesSent);
            }
            // A captured screen frame is stamped once its picture is complete: drawing it is the
            // glasses' apps' time, not the stream's (the busy scene takes milliseconds).
            pts = glassesMicroseconds();
        }
        if (faults.timecode) {
            ScreenTimecode::paint(picture, Uptime::nanoseconds());
        }
        const bool broken = framesSent >= ScrcpyServerStandIn::streamFaultFrame;
        const bool corrupt =
            broken && streamFault() == ScrcpyServerStandIn::StreamFault::corruptSlices;
        const quint64 configuration =
            broken && streamFault() == ScrcpyServerStandIn::StreamFault::allConfig
                ? packetFlagConfig
                : 0;
        QByteArray bytes;
        for (const H264Encoder::Packet& packet : encoder->encode(picture, pts)) {
            QByteArray payload = exposure ? be64(quint64(pts - exposureLead)) : QByteArray();
            payload += corrupt ? corruptSlices(packet.data) : packet.data;
            if (server.sendFrameMeta) {
                const quint64 flags = quint64(pts) | (packet.key ? packetFlagKeyFrame : 0) |
                                      (exposure ? packetFlagExposure : 0) | configuration;
                bytes += be64(flags) + be32(quint32(payload.size()));
            }
            bytes += payload;
        }
        const bool late =
            server.camera() && faults.lateCameraAfter &&
            Uptime::nanoseconds() - videoStartedAt >= quint64(*faults.lateCameraAfter * 1e9);
        if (late) {
            // A camera pipeline that falls behind: the frame leaves long after it was taken.
            QTimer::singleShot(std::chrono::milliseconds(qint64(faults.lateCameraBy * 1000)), alive,
                               [this, bytes] {
                                   if (!stopped) {
                                       video->write(bytes);
                                   }
                               });
        } else {
            video->write(bytes);
        }
        ++framesSent;
        if (framesSent == ScrcpyServerStandIn::streamFaultFrame && streamFault() &&
            !breakStream(*streamFault())) {
            return;
        }
    }
    scheduleFrame();
}

std::optional<ScrcpyServerStandIn::StreamFault> ScrcpyServerProcess::streamFault() const {
    return server.video && !server.camera() ? faults.streamFault : std::nullopt;
}

// Breaks the stream the fault's way; false when no more video follows.
bool ScrcpyServerProcess::breakStream(ScrcpyServerStandIn::StreamFault fault) {
    using StreamFault = ScrcpyServerStandIn::StreamFault;
    const quint32 sessionWord = quint32(packetFlagSession >> 32);
    switch (fault) {
    case StreamFault::badDummy:
    case StreamFault::corruptSlices:
    case StreamFault::allConfig:
        return true;
    case StreamFault::noConfig:
        // The size is announced anew, and the configuration packet that must follow never does;
        // the encoder keeps its parameter sets out of band, so the frames carry none either.
        video->write(be32(sessionWord) + be32(quint32(videoSize.width())) +
                     be32(quint32(videoSize.height())));
        return true;
    case StreamFault::hugeFrame:
        video->write(be64(quint64(glassesMicroseconds())) + be32(0x80000000U));
        break;
    case StreamFault::sizeZero:
        video->write(be32(sessionWord) + be32(0) + be32(quint32(videoSize.height())));
        break;
    case StreamFault::size8192:
        video->write(be32(sessionWord) + be32(8192) + be32(8192));
        break;
    case StreamFault::truncated:
        // Written out before the close, which then ends the server as any lost connection does.
        video->write(be64(quint64(glassesMicroseconds())) + be32(4096) + QByteArray(2048, '\0'));
        video->disconnectFromServer();
        break;
    case StreamFault::serverCrash:
        io.output("[server] ERROR: Exception on thread main\n"
                  "java.lang.IllegalStateException: MediaCodec died\n");
        finish(1);
        return false;
    }
    // The server stays up and silent, as a broken encoder would, until the desktop hangs up.
    videoStalled = true;
    return false;
}

void ScrcpyServerProcess::resize() {
    if (stopped || videoStalled) {
        return;
    }
    print(QStringLiteral("info"), QStringLiteral("Display size changed"));
    if (openVideo(videoSize.transposed())) {
        scheduleFrame();
    }
}

void ScrcpyServerProcess::sendPoses() {
    if (stopped) {
        return;
    }
    QByteArray lines;
    for (const qint64 now = glassesMicroseconds(); nextPose <= now; nextPose += poseInterval) {
        lines += (HeadMotion::poseLine(nextPose) + QLatin1Char('\n')).toUtf8();
    }
    if (!lines.isEmpty()) {
        io.output(lines);
    }
}

void ScrcpyServerProcess::readControl() {
    if (stopped) {
        return;
    }
    controlPending += control->readAll();
    const auto* bytes = reinterpret_cast<const uchar*>(controlPending.constData());
    qsizetype offset = 0;
    while (offset < controlPending.size()) {
        const uchar* message = bytes + offset;
        const qsizetype available = controlPending.size() - offset;
        if (message[0] == 0) { // inject key code
            if (available < 14) {
                break;
            }
            const int action = message[1];
            const int keycode = int(qFromBigEndian<quint32>(message + 2));
            events.write(QStringLiteral("control_key"),
                         {{QStringLiteral("action"),
                           action == 0 ? QStringLiteral("down") : QStringLiteral("up")},
                          {QStringLiteral("keycode"), keycode}});
            hud.key(action, keycode);
            offset += 14;
        } else if (message[0] == 1 || message[0] == 9) { // inject text, set clipboard
            const bool clipboard = message[0] == 9;
            // Type, then for the clipboard a sequence and a paste flag, then the text's length.
            const qsizetype header = clipboard ? 14 : 5;
            if (available < header) {
                break;
            }
            const quint32 length = qFromBigEndian<quint32>(message + header - 4);
            if (length > (clipboard ? clipboardTextLimit : injectTextLimit)) {
                endControl(
                    QStringLiteral("%1 text of %2 bytes")
                        .arg(clipboard ? QStringLiteral("Clipboard") : QStringLiteral("Input"))
                        .arg(length));
                return;
            }
            if (available < header + qsizetype(length)) {
                break;
            }
            // Decoded as the server's Java does, invalid bytes replaced.
            const QString text =
                QString::fromUtf8(reinterpret_cast<const char*>(message + header), length);
            if (clipboard) {
                const quint64 sequence = qFromBigEndian<quint64>(message + 1);
                events.write(QStringLiteral("control_clipboard"),
                             {{QStringLiteral("text"), text},
                              {QStringLiteral("paste"), message[9] != 0},
                              {QStringLiteral("sequence"), QString::number(sequence)}});
                // The server acknowledges every sequence but 0 on the control socket.
                if (sequence != 0) {
                    control->write(QByteArray(1, '\1') + be64(sequence));
                }
            } else {
                events.write(QStringLiteral("control_text"), {{QStringLiteral("text"), text}});
            }
            offset += header + length;
        } else if (message[0] == 2) { // inject touch event
            if (available < 32) {
                break;
            }
            const int action = message[1];
            const QPoint position(int(qFromBigEndian<quint32>(message + 10)),
                                  int(qFromBigEndian<quint32>(message + 14)));
            const QSize reference(qFromBigEndian<quint16>(message + 18),
                                  qFromBigEndian<quint16>(message + 20));
            events.write(QStringLiteral("control_touch"),
                         {{QStringLiteral("action"), touchActionName(action)},
                          {QStringLiteral("x"), position.x()},
                          {QStringLiteral("y"), position.y()},
                          {QStringLiteral("width"), reference.width()},
                          {QStringLiteral("height"), reference.height()}});
            hud.touch(action, position, reference, videoSize);
            offset += 32;
        } else {
            // A message this stand-in does not simulate: its length is unknown, so the rest of
            // the control stream cannot be read any more.
            print(QStringLiteral("warn"),
                  QStringLiteral("Unsupported control message type %1").arg(int(message[0])));
            QObject::disconnect(control, &QLocalSocket::readyRead, alive, nullptr);
            offset = controlPending.size();
        }
    }
    controlPending.remove(0, offset);
}

// A message the server cannot read ends its controller, and with it the session, as any lost
// connection does.
void ScrcpyServerProcess::endControl(const QString& reason) {
    print(QStringLiteral("error"), QStringLiteral("Controller error: ") + reason);
    events.write(QStringLiteral("control_error"), {{QStringLiteral("reason"), reason}});
    QObject::disconnect(control, &QLocalSocket::readyRead, alive, nullptr);
    controlPending.clear();
    // Later, from the queue: the close may end this object.
    QMetaObject::invokeMethod(control, &QLocalSocket::disconnectFromServer, Qt::QueuedConnection);
}

void ScrcpyServerProcess::finish(int status) {
    if (stopped) {
        return;
    }
    stopped = true;
    teardown();
    events.write(QStringLiteral("server_exit"), {{QStringLiteral("status"), status}});
    // The report may destroy this object; nothing may touch it afterwards.
    io.exited(status);
}

void ScrcpyServerProcess::teardown() {
    encoder.reset();
    audioTone.reset();
    if (root == nullptr) {
        return;
    }
    // At once, even inside one of the callbacks (Qt holds a running slot until it returns):
    // once the queue steps past this, no timer or socket reaches into this object any more.
    delete alive;
    alive = nullptr;
    for (QLocalSocket* socket : sockets) {
        socket->abort();
    }
    listener->close();
    // Deferred: this may run inside a signal of one of root's children.
    root->deleteLater();
    root = nullptr;
}
