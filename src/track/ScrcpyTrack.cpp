/*
 * Runs one video stream from server launch to teardown. `create` wires up the launcher, the
 * decoder, the parser and, for the screen, the control channel; `start` queues the launch,
 * followed by a connect loop that retries until the first byte arrives. From then on, arriving
 * data passes a check that pictures still come out, then goes to the parser, which hands packets
 * to the decoder. The socket and the plain state fields are used on the worker queue and so need
 * no lock, while the picture count is shared as an atomic. Failure and stop both set `stopped` and
 * meet in `release`, which runs once per track.
 */
#include "track/ScrcpyTrack.h"

#include "platform/Uptime.h"
#include "server/ScrcpyServerVersions.h"
#include "server/ScrcpySession.h"
#include "track/GlassesPoseFeed.h"

#include <QHostAddress>
#include <QTcpSocket>

using namespace std::chrono_literals;

namespace {

// Ends a socket from inside its own signal handlers as well as from outside. The signals go first,
// since `abort` can emit `disconnected` and would re-enter the handlers; `deleteLater` leaves the
// object valid until the running handler has returned.
void cancel(QTcpSocket* connection) {
    QObject::disconnect(connection, nullptr, nullptr, nullptr);
    connection->abort();
    connection->deleteLater();
}

} // namespace

// Construction and wiring are separate steps because the callbacks need a weak pointer to the
// track, which exists only once a `shared_ptr` owns it. The order matters too: the parser's
// callbacks keep a raw pointer to the decoder, and the control keeps a reference to the parser.
std::shared_ptr<ScrcpyTrack> ScrcpyTrack::create(QString adb, QString target, QString server,
                                                 bool diagnostics, ScrcpyVideoSource source,
                                                 std::shared_ptr<GlassesPoseFeed> poseFeed,
                                                 Handlers handlers) {
    auto track = std::make_shared<ScrcpyTrack>(Passkey{}, std::move(adb), std::move(target),
                                               std::move(server), diagnostics, std::move(source),
                                               std::move(poseFeed), std::move(handlers));
    const std::weak_ptr<ScrcpyTrack> weak = track;
    SerialQueue* queue = track->worker.get();
    ScrcpyServer::Handlers serverHandlers;
    if (const std::shared_ptr<GlassesPoseFeed> feed = track->poseFeed) {
        // Poses go to the feed straight from the server's output, as they arrive.
        serverHandlers.takeLine = [feed](const QString& line) {
            return feed->ingest(line, Uptime::nanoseconds());
        };
    }
    // Held weakly: the track owns the launcher, so a strong pointer here would form a cycle and
    // keep both alive. An exit after `stopped` is the expected end and is not reported.
    serverHandlers.exited = [weak](const ScrcpyServer::Exit& exit) {
        auto self = weak.lock();
        if (self && !self->stopped) {
            self->serverExited(exit);
        }
    };
    track->launcher = ScrcpyServer::create(
        *queue, track->adb, track->target, track->server,
        track->source.serverOptions(track->scid, track->poseFeed != nullptr),
        ScrcpyServer::Deadlines{.settle = serverSettle}, std::move(serverHandlers));
    // Every picture counts towards telling flowing video from video that decodes to nothing.
    const auto counted = [pictures = track->pictures,
                          report = track->handlers.reportFrame](TrackFrame frame) {
        pictures->fetch_add(1, std::memory_order_relaxed);
        report(std::move(frame));
    };
    // The decoder's thread ends before the worker does, so the queue outlives these calls.
    track->decoder = std::make_unique<TrackDecoder>(
        track->source, track->poseFeed != nullptr, track->diagnostics,
        TrackDecoder::Handlers{counted, track->handlers.reportInfo,
                               [weak, queue](const TrackError& error) {
                                   // The error is raised off the worker, while `fail` changes
                                   // worker state, so it is carried over by value.
                                   queue->post([weak, error] {
                                       if (auto self = weak.lock()) {
                                           self->fail(error.errorDescription);
                                       }
                                   });
                               }});
    TrackDecoder* decoder = track->decoder.get();
    // A touch must not outlive the size it was computed for.
    const auto resizing = [owner = track.get()] {
        if (owner->control) {
            owner->control->liftTouch(std::nullopt);
        }
    };
    track->parser = std::make_unique<VideoStreamParser>(
        track->source, track->poseFeed != nullptr,
        VideoStreamParser::Handlers{track->handlers.reportDisplayMode, track->handlers.reportInfo,
                                    resizing, [decoder] { decoder->teardown(true); },
                                    [decoder](QByteArrayView payload, std::uint64_t flags,
                                              std::optional<std::int64_t> exposure,
                                              std::uint64_t arrival) {
                                        decoder->decode(payload, flags, exposure, arrival);
                                    },
                                    track->handlers.reportDeviceName});
    if (track->source.kind == ScrcpyVideoSource::Kind::screen) {
        track->control = std::make_unique<ScrcpyControl>(
            *queue, weak, track->adb, track->target, track->diagnostics, *track->parser,
            ScrcpyControl::Handlers{track->handlers.reportInfo, track->handlers.reportControl});
    }
    return track;
}

// `worker` is declared before the `source` member and is therefore initialized first, so
// `source.word()` still reads the parameter before it is moved from. Moving the declarations
// around would break the queue's name.
ScrcpyTrack::ScrcpyTrack(Passkey, QString adb, QString target, QString server, bool diagnostics,
                         ScrcpyVideoSource source, std::shared_ptr<GlassesPoseFeed> poseFeed,
                         Handlers handlers)
    : scid(ScrcpySession::makeScid()),
      worker(
          std::make_unique<SerialQueue>("com.qorvi.vistrel.track." + source.word().toStdString())),
      adb(std::move(adb)), target(std::move(target)), server(std::move(server)),
      diagnostics(diagnostics), source(std::move(source)), poseFeed(std::move(poseFeed)),
      handlers(std::move(handlers)) {}

ScrcpyTrack::~ScrcpyTrack() {
    // Without a stop the server launcher and the decoder still end here, before the worker they
    // report to; the connections go with the worker's thread.
    launcher.reset();
    decoder.reset();
}

QString ScrcpyTrack::serverFile() const {
    return launcher->options().remoteFile();
}

void ScrcpyTrack::start() {
    // A weak pointer, so a track dropped before its queued start launches nothing.
    worker->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->runStart();
        }
    });
}

// The strong pointer carries the track through the queue and the delay, even if the caller lets go
// at once. After a failure, or on a second call, the release is skipped but the completion still
// runs.
void ScrcpyTrack::stop(std::function<void()> completion) {
    worker->post([self = shared_from_this(), completion = std::move(completion)] {
        if (!self->stopped) {
            self->stopped = true;
            self->release();
        }
        self->worker->postAfter(350ms, [self, completion] { completion(); });
    });
}

void ScrcpyTrack::runStart() {
    if (stopped) {
        return;
    }
    // Blocks of failure handling follow the step that went wrong; an empty result means the server
    // was launched, though it may not be listening yet, which the connect loop allows for.
    const std::optional<ScrcpyServer::Failure> failure = launcher->start();
    if (!failure) {
        connect();
        return;
    }
    switch (failure->step) {
    case ScrcpyServer::Step::push:
        fail(QStringLiteral("无法加载投屏组件 · ") + failure->detail);
        return;
    case ScrcpyServer::Step::forward:
        fail(QStringLiteral("无法打开视频通道"));
        return;
    case ScrcpyServer::Step::launch:
        fail(QStringLiteral("无法启动投屏组件 · ") + failure->detail);
        return;
    }
}

// Decides what a server exit means. Before the first byte it is either a version refusal, answered
// by one relaunch, or a failure with the most telling message the output offers: an unknown option
// first, otherwise the last line.
void ScrcpyTrack::serverExited(const ScrcpyServer::Exit& exit) {
    const QStringList& lines = exit.lines;
    if (exit.status != 0) {
        // Only the tail is logged: of 10 lines, `mid(6)` gives the last 4; with 3 lines the start
        // is held at 0.
        handlers.reportInfo(QStringLiteral("%1 server_exit=%2 %3")
                                .arg(source.word())
                                .arg(exit.status)
                                .arg(lines.mid(qMax(0, lines.size() - 4)).join(" / ")));
    }
    // Once video has begun, the end of its connection reports the failure, after the data still
    // buffered was read.
    if (receivedBytes) {
        return;
    }
    const QString version = launcher->options().version;
    // A user's own server file of another release refuses the app's version: start it once more
    // with the version it names, while the connect loop goes on waiting for it.
    for (const QString& text : lines) {
        const std::optional<QString> named = ScrcpyServerVersions::refusedVersion(text);
        // Comparing with the app's own protocol limits this to one retry: after a relaunch the
        // launcher carries the other version, and a second refusal falls through to the failures
        // below.
        if (named && version == ScrcpyServerVersions::protocol && *named != version) {
            handlers.reportInfo(
                QStringLiteral("%1 server_retry version=%2").arg(source.word(), *named));
            if (const std::optional<QString> error = launcher->relaunch(*named)) {
                fail(QStringLiteral("无法启动投屏组件 · ") + *error);
            }
            return;
        }
    }
    for (const QString& text : lines) {
        if (const std::optional<QString> option = ScrcpyServerVersions::unknownOption(text)) {
            // One `arg` call fills all three places in a single pass, so a percent sign in the
            // option's text cannot be taken for a place marker.
            fail(QStringLiteral("scrcpy-server %1 不支持选项 %2，请使用 scrcpy-server %3")
                     .arg(version, *option, ScrcpyServerVersions::protocol));
            return;
        }
    }
    fail(QStringLiteral("投屏组件未能启动") +
         (lines.isEmpty() ? QString() : QStringLiteral(" · ") + lines.last()));
}

// Makes one connection attempt. An adb forward can accept the local connection before the server
// listens and then close it, so being connected proves nothing; the first byte does, and until
// then `connectionEnded` schedules further attempts.
void ScrcpyTrack::connect() {
    const std::optional<quint16> relayPort = launcher->port();
    if (stopped || !relayPort) {
        return;
    }
    const int attempt = ++attempts;
    auto* connection = new QTcpSocket(worker->context());
    reader = connection;
    const std::weak_ptr<ScrcpyTrack> weak = weak_from_this();
    // Gives the track only while it runs and this socket is still its reader, so a late signal
    // from a replaced socket does nothing. An error followed by a disconnect is likewise handled
    // once.
    const auto current = [weak, connection]() -> std::shared_ptr<ScrcpyTrack> {
        auto self = weak.lock();
        return self && !self->stopped && self->reader == connection ? self : nullptr;
    };
    QObject::connect(connection, &QTcpSocket::connected, connection, [current, connection] {
        if (auto self = current()) {
            connection->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            self->receiveAvailable(connection);
        }
    });
    QObject::connect(connection, &QTcpSocket::readyRead, connection, [current, connection] {
        if (auto self = current()) {
            self->receiveAvailable(connection);
        }
    });
    // A remote close and an error both end the connection, after what already arrived.
    const auto ended = [current, connection] {
        if (auto self = current()) {
            self->receiveAvailable(connection);
            self->connectionEnded(connection);
        }
    };
    QObject::connect(connection, &QTcpSocket::disconnected, connection, ended);
    QObject::connect(connection, &QTcpSocket::errorOccurred, connection, ended);
    connection->connectToHost(QHostAddress(QHostAddress::LocalHost), *relayPort);

    // Each attempt arms its own timer, and the attempt number disarms the older ones: attempt 3's
    // timer does nothing if attempt 9 is the one waiting when it fires.
    worker->postAfter(handshakeTimeout, [weak, attempt] {
        auto self = weak.lock();
        if (self && !self->stopped && !self->receivedBytes && self->attempts == attempt &&
            self->reader) {
            self->fail(QStringLiteral("视频握手超时"));
        }
    });
}

void ScrcpyTrack::receiveAvailable(QTcpSocket* connection) {
    // Checked again on every pass, because `receive` may fail the track, which aborts this socket
    // and clears `reader`.
    while (!stopped && reader == connection && connection->bytesAvailable() > 0) {
        receive(connection->read(65536));
    }
}

void ScrcpyTrack::receive(const QByteArray& chunk) {
    if (chunk.isEmpty()) {
        return;
    }
    if (!receivedBytes) {
        // The stream must open with a zero byte. It is checked but not removed: the parser gets
        // the chunk with that byte still in front.
        if (chunk[0] != 0) {
            fail(QStringLiteral("未收到投屏握手"));
            return;
        }
        // From here on a closed connection is final instead of a reason to retry, and the
        // handshake timer no longer fails the track.
        receivedBytes = true;
        // The screen's server waits for the control connection before the stream header.
        if (const std::optional<quint16> relayPort = launcher->port(); control && relayPort) {
            control->open(*relayPort);
        }
    }
    const std::uint64_t now = Uptime::nanoseconds();
    if (diagnostics && lastIngress != 0 && now - lastIngress > 320000000) {
        handlers.reportInfo(QStringLiteral("track_input source=%1 gap_ms=%2 uptime_ms=%3")
                                .arg(source.word())
                                .arg((now - lastIngress) / 1000000)
                                .arg(now / 1000000));
    }
    // Must come before `lastIngress` is updated, since it measures the pause from the previous
    // chunk; the other way round each pause would read as 0.
    if (!yieldsPictures(now)) {
        return;
    }
    lastIngress = now;
    try {
        parser->parse(chunk, now);
    } catch (const TrackError& error) {
        fail(error.errorDescription);
    }
}

// Restarts the count on a new picture, on the first chunk, or after a pause in the data. With
// chunks every 100 ms and the last restart at 5 s, a chunk at 14.9 s still passes and one at 15 s
// fails the track.
bool ScrcpyTrack::yieldsPictures(std::uint64_t now) {
    constexpr auto nanoseconds = [](std::chrono::seconds span) {
        return std::uint64_t(std::chrono::nanoseconds(span).count());
    };
    // Relaxed order is enough: only the number matters, and no other data is handed over through
    // it.
    const std::uint64_t decoded = pictures->load(std::memory_order_relaxed);
    if (decoded != picturesSeen || withoutPictureSince == 0 ||
        now - lastIngress >= nanoseconds(dataPause)) {
        picturesSeen = decoded;
        withoutPictureSince = now;
        return true;
    }
    if (now - withoutPictureSince < nanoseconds(pictureDeadline)) {
        return true;
    }
    handlers.reportInfo(QStringLiteral("%1 no_picture_ms=%2 pictures=%3")
                            .arg(source.word())
                            .arg((now - withoutPictureSince) / 1000000)
                            .arg(decoded));
    fail(QStringLiteral("视频解码失败 · %1").arg(TrackDecoder::invalidData));
    return false;
}

void ScrcpyTrack::connectionEnded(QTcpSocket* connection) {
    if (connection != reader) {
        return;
    }
    reader = nullptr;
    cancel(connection);
    const std::weak_ptr<ScrcpyTrack> weak = weak_from_this();
    // Retries stop after the first byte or the 30th attempt. The failure waits 300 ms, and if a
    // stop or another failure comes first, `fail` finds `stopped` set and stays silent.
    if (receivedBytes || attempts >= maximumAttempts) {
        worker->postAfter(300ms, [weak] {
            if (auto self = weak.lock()) {
                self->fail(QStringLiteral("视频通道已断开"));
            }
        });
        return;
    }
    // Attempts 1 to 6 are followed by 60 ms and 7 to 29 by 150 ms, so the waits add up to 360 +
    // 3450 = 3810 ms, besides the time the connections themselves take.
    worker->postAfter(attempts < 7 ? 60ms : 150ms, [weak] {
        if (auto self = weak.lock()) {
            self->connect();
        }
    });
}

void ScrcpyTrack::fail(const QString& message) {
    if (stopped) {
        return;
    }
    // Set before the report and the release, so whatever these trigger finds the track already
    // ended and cannot report a second failure.
    stopped = true;
    handlers.reportFailure(message);
    release();
}

// Runs on `worker`, with `stopped` already set by the caller. Input and video are cut off before
// the decoder is torn down, and the server goes last.
void ScrcpyTrack::release() {
    if (control) {
        control->end();
    }
    if (reader) {
        cancel(reader);
        reader = nullptr;
    }
    decoder->teardown(false);
    // The track stays alive (and with it the worker) until the server file is removed.
    launcher->stop([self = shared_from_this()] {});
}

// `control` is set in `create`, before the track is handed out, and is not replaced afterwards, so
// this and the input methods below can test it from any thread.
void ScrcpyTrack::sendTouch(TouchAction action, TouchPosition position) {
    if (control) {
        control->sendTouch(action, position);
    }
}

void ScrcpyTrack::sendTempleKey(TempleKey key, bool asSwipe, std::function<void()> didSend) {
    if (control) {
        control->sendTempleKey(key, asSwipe, std::move(didSend));
    }
}

void ScrcpyTrack::sendHome() {
    if (control) {
        control->sendHome();
    }
}

void ScrcpyTrack::sendText(const QString& text) {
    if (control) {
        control->sendText(text);
    }
}

void ScrcpyTrack::setClipboard(const QString& text, bool paste) {
    if (control) {
        control->setClipboard(text, paste);
    }
}

void ScrcpyTrack::wakeAssistant(std::function<void()> didSend) {
    if (control) {
        control->wakeAssistant(std::move(didSend));
    }
}

// Without a control the completion is dropped, not called with an empty answer, so a caller must
// not wait for it on a camera track.
void ScrcpyTrack::readTempleMode(std::function<void(std::optional<bool>)> completion) {
    if (control) {
        control->readTempleMode(std::move(completion));
    }
}

void ScrcpyTrack::sendPhoneInput(const PhonePreviewEvent& event,
                                 std::function<void(bool)> menuReply) {
    if (control) {
        control->sendPhoneInput(event, std::move(menuReply));
    }
}

void ScrcpyTrack::releasePhoneTouch() {
    if (control) {
        control->releasePhoneTouch();
    }
}
