/*
 * Joins the preview window, video track, sound, cameras, input and recording into one session on
 * the main thread. create() builds and connects the parts, start() opens the track and the 60 Hz
 * tick, and stop() ends them once. Decoded frames go from the track into a slot, then to
 * frameTaken(), which keeps an accepted one in shown, and on to refresh(), which composes it for
 * the window and tells the recording. The tick drives the cameras, telemetry, recording and the
 * checks for a stalled or missing stream. stop() waits on a gate until the asynchronous parts are
 * done.
 */
#include "session/GlassesSession.h"

#include "platform/DiagnosticsLog.h"
#include "platform/SerialQueue.h"
#include "platform/Uptime.h"
#include "preview/CapturePreview.h"
#include "render/GLPreviewRenderer.h"
#include "session/AudioRouting.h"
#include "session/CameraViews.h"
#include "session/FrameSlot.h"
#include "session/InputRouting.h"
#include "session/RecordingControl.h"
#include "track/ScrcpyTrack.h"

#include <QTimer>

namespace {

// Twelve seconds in nanoseconds, counted from construction and not from start().
constexpr std::uint64_t startupTimeout = 12'000'000'000;
// A frame this much older than the one shown means the stream started over.
constexpr std::int64_t restartDistance = 500'000;
// 60 Hz. Qt timers count whole milliseconds, so each shot is aimed at the next multiple of the
// interval instead of repeating a rounded one, which would drift off 60 Hz.
constexpr std::uint64_t tickInterval = 16'667'000;

QString number(std::int64_t value) {
    return QString::number(value);
}

} // namespace

std::shared_ptr<GlassesSession>
GlassesSession::create(bool fullscreen, std::function<void(QString)> status, bool receiverAudio,
                       std::function<void(bool)> changeAudio, std::function<void()> disconnect,
                       std::function<void(std::optional<QString>)> ended) {
    std::unique_ptr<CapturePreview> view = CapturePreview::create(fullscreen);
    if (!view) {
        return nullptr;
    }
    auto session = std::make_shared<GlassesSession>(Passkey{}, std::move(view), std::move(status),
                                                    std::move(changeAudio), std::move(disconnect),
                                                    std::move(ended));
    // The parts hold the session weakly, so they are made once it is shared.
    session->connectParts();
    session->wireView();
    session->setAudioEnabled(receiverAudio);
    return session;
}

GlassesSession::GlassesSession(Passkey, std::unique_ptr<CapturePreview> view,
                               std::function<void(QString)> status,
                               std::function<void(bool)> changeAudio,
                               std::function<void()> disconnect,
                               std::function<void(std::optional<QString>)> ended)
    : view_(std::move(view)), updateStatus(std::move(status)), changeAudio(std::move(changeAudio)),
      disconnect(std::move(disconnect)), ended(std::move(ended)), started(Uptime::nanoseconds()) {
    // Lines count the seconds since the session was created, not since the log opened.
    log =
        DiagnosticsLog::fromEnvironment(QString(), DiagnosticsLog::Stamp::relativeSeconds, started);
}

GlassesSession::~GlassesSession() = default;

// The one place where the parts are joined: who hands what to whom.
void GlassesSession::connectParts() {
    const std::weak_ptr<GlassesSession> weak = weak_from_this();
    // These capture a bare `this`, which holds because the session owns the parts that call them.
    // Deferred work must lock `weak` first, as a queued call can outlive the session.
    const auto line = [this](const QString& text) { record(text); };
    const auto post = [this](const QString& text) { notice(text); };
    const auto frame = [this]() -> const std::optional<TrackFrame>& { return shown; };
    slot = std::make_shared<FrameSlot>([weak] {
        if (auto self = weak.lock()) {
            self->frameTaken();
        }
    });
    audio_ = std::make_unique<AudioRouting>(weak, line, post);
    // The order follows the references the parts take: input needs *cameras_, and recording needs
    // *audio_. The touch callback looks up input only when called, so cameras_ can be made before
    // it.
    cameras_ = std::make_unique<CameraViews>(
        CameraViews::Host{weak, *view_, shutdown, frame, [this] { return displayMode; }, line, post,
                          [this] { refresh(); }, [this] { input->releaseTouch(); }});
    input = std::make_unique<InputRouting>(InputRouting::Host{weak, *view_, *cameras_, frame});
    recording_ = std::make_unique<RecordingControl>(RecordingControl::Host{
        weak, *view_, *audio_, shutdown, frame,
        [this](const TrackFrame& picture, QRect rect) {
            return cameras_->composite(picture, rect, false);
        },
        [this](const TrackFrame& picture) { return cameras_->exportSize(picture); }, line, post,
        [this](const QString& text) {
            // Read at the time of the call, so a handler may be set after creation.
            if (announceAfterStop) {
                announceAfterStop(text);
            }
        }});
}

// What the user asks for in the window.
void GlassesSession::wireView() {
    const std::weak_ptr<GlassesSession> weak = weak_from_this();
    const auto act = [weak](auto work) {
        return [weak, work](auto... arguments) {
            if (auto self = weak.lock()) {
                work(*self, arguments...);
            }
        };
    };
    CapturePreview::Actions& actions = view_->actions;
    // The owner answers with setAudioEnabled, so its switch, the button and the stream agree.
    actions.audio = act([](GlassesSession& self, bool on) { self.changeAudio(on); });
    actions.screenshot = act([](GlassesSession& self) { self.recording_->saveScreenshot(); });
    actions.record = act([](GlassesSession& self) { self.recording_->toggle(); });
    actions.reveal = act([](GlassesSession& self) { self.recording_->reveal(); });
    actions.firstPerson = act([](GlassesSession& self) { self.cameras_->toggleFirstPerson(); });
    actions.thirdPerson = act([](GlassesSession& self) { self.cameras_->toggleThirdPerson(); });
    actions.end = act([](GlassesSession& self) { self.disconnect(); });
    actions.close = act([](GlassesSession& self) { self.ended(std::nullopt); });
    actions.touch = act([](GlassesSession& self, TouchAction action, QPointF point) {
        self.input->touch(action, point);
    });
    actions.templeKey = act([](GlassesSession& self, TempleKey key, bool asSwipe) {
        self.input->templeKey(key, asSwipe);
    });
    // Written out because this action takes a reply: without a session the caller still gets one,
    // an empty answer, instead of silence.
    actions.templeMode = [weak](std::function<void(std::optional<bool>)> reply) {
        if (auto self = weak.lock()) {
            self->input->templeMode(std::move(reply));
        } else {
            reply(std::nullopt);
        }
    };
    actions.wake = act([](GlassesSession& self) { self.input->wake(); });
    actions.releaseTouch = act([](GlassesSession& self) { self.input->releaseTouch(); });
    actions.resized = act([](GlassesSession& self) { self.refresh(); });
}

FrameSink& GlassesSession::frames() const {
    return *slot;
}

void GlassesSession::record(const QString& message) {
    if (log) {
        log->write(message);
    }
}

void GlassesSession::notice(const QString& message) {
    // The empty notice only clears the line.
    if (!message.isEmpty()) {
        record(QStringLiteral("notice text=\"") + message + QLatin1Char('"'));
    }
    view_->postNotice(message);
}

void GlassesSession::start(const QString& adb, const QString& target, const QString& server) {
    record(QStringLiteral("start target=") + target + QStringLiteral(" mode=Screen"));
    view_->show();

    const std::weak_ptr<GlassesSession> weak = weak_from_this();
    // Moves a track callback to the main queue. The session is locked only there, so queued work
    // does not prolong its life.
    const auto onMain = [weak](auto work) {
        SerialQueue::main().post([weak, work = std::move(work)] {
            if (auto self = weak.lock()) {
                work(*self);
            }
        });
    };
    ScrcpyTrack::Handlers handlers;
    // Skips onMain: the slot posts its own hop, and a burst of frames collapses instead of
    // queueing one task per frame. Capturing the slot itself keeps it valid if the session goes
    // first.
    handlers.reportFrame = [slot = slot](TrackFrame frame) { slot->push(std::move(frame)); };
    handlers.reportFailure = [onMain](QString text) {
        onMain([text](GlassesSession& self) {
            // After stop() a failure is no news, and the owner must not be told of an end it asked
            // for. Otherwise the recording hears of the loss before the owner, whose answer may be
            // to stop.
            if (!self.stopped) {
                self.record(QStringLiteral("failure ") + text);
                self.connectionLost();
                self.ended(text);
            }
        });
    };
    handlers.reportInfo = [onMain](QString text) {
        // Stopped is not checked here, so lines the track sends while closing can still reach the
        // log.
        onMain([text](GlassesSession& self) { self.record(text); });
    };
    handlers.reportControl = [onMain](bool ready) {
        onMain([ready](GlassesSession& self) {
            if (!self.stopped) {
                self.input->setControlReady(ready);
                self.showStatus();
            }
        });
    };
    handlers.reportDisplayMode = [onMain](GlassesDisplayMode mode) {
        onMain([mode](GlassesSession& self) {
            if (self.stopped) {
                return;
            }
            self.record(QStringLiteral("screen display mode=") + mode.name());
            if (!(mode == self.displayMode)) {
                self.displayMode = mode;
                self.refresh();
            }
        });
    };
    track_ = ScrcpyTrack::create(adb, target, server, log != nullptr, ScrcpyVideoSource::screen(),
                                 nullptr, std::move(handlers));
    track_->start();
    input->connect(track_);
    cameras_->makeImmersiveCamera(adb, target, server, log != nullptr);
    audio_->connect(AudioRouting::Connection{adb, target, server});

    timer = std::make_unique<QTimer>();
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(true);
    // Holding self through both calls keeps the session alive even if the tick makes its owner let
    // go.
    QObject::connect(timer.get(), &QTimer::timeout, [weak] {
        if (auto self = weak.lock()) {
            self->tick();
            self->armTimer();
        }
    });
    nextTick = Uptime::nanoseconds();
    tick();
    armTimer();
}

void GlassesSession::armTimer() {
    // The tick may have stopped the session.
    if (!timer) {
        return;
    }
    const std::uint64_t now = Uptime::nanoseconds();
    // Advances from the planned time and not from now, so a late shot does not shift those after
    // it.
    nextTick += tickInterval;
    // When nextTick lies 20,000,000 ns behind, one whole interval fits in the gap, so two are
    // added and the shot lands 13,334,000 ns ahead, still on the grid.
    if (nextTick <= now) {
        // Late by whole ticks: skip them rather than firing in a burst.
        nextTick += (now - nextTick) / tickInterval * tickInterval + tickInterval;
    }
    // Rounds up, so the shot is aimed no earlier than its place on the grid and the wait is at
    // least 1 ms. If each shot is punctual, the first waits are 17, 17, 17 and 16 ms, which keeps
    // pace with the interval.
    timer->start(static_cast<int>((nextTick - now + 999'999) / 1'000'000));
}

void GlassesSession::frameTaken() {
    std::optional<TrackFrame> frame = slot->take();
    // The frame is taken before this check, so the slot is emptied even when a stopped session
    // drops it.
    if (!frame || stopped) {
        return;
    }
    telemetry.frameTaken();
    // An arriving frame counts as a sign of life even when it is skipped below.
    if (stall.frameArrived(Uptime::nanoseconds())) {
        record(QStringLiteral("stream_resumed"));
        showStatus();
    }
    if (shown) {
        const std::int64_t d = shown->pts - frame->pts;
        // Drops repeats and slightly late frames. With 1,000,000 shown, 900,000 is 100,000 behind
        // and skipped; 400,000 is 600,000 behind, so it counts as a restart and is shown; anything
        // above 1,000,000 makes d negative and is shown.
        if (d >= 0 && d < restartDistance) {
            telemetry.frameSkipped();
            return;
        }
    } else {
        // Reached once per session: shown is emptied only by stop(), after which the check above
        // turns frames away.
        markReady();
    }
    telemetry.frameShown(frame->received);
    shown = std::move(frame);
    refresh();
}

void GlassesSession::refresh() {
    if (stopped || !shown) {
        return;
    }
    showViewMode();
    // Marked before the window check: even while the window is hidden, the cameras' state counts
    // as handled and tick() does not ask again for the same picture.
    cameras_->composed();
    // The recording is told even when the window is hidden or has no area.
    recording_->pictureChanged();
    if (view_->showing()) {
        const QSize size = view_->drawableSize();
        if (size.width() >= 1 && size.height() >= 1) {
            view_->present(cameras_->composite(*shown, QRect(QPoint(0, 0), size), true));
        }
    }
}

void GlassesSession::showViewMode() {
    const PreviewViewMode mode = cameras_->mode();
    if (!view_->showViewMode(mode)) {
        return;
    }
    const QString name = mode.kind == PreviewViewMode::immersive ? QStringLiteral("immersive")
                         : mode.kind == PreviewViewMode::thirdPerson
                             ? QStringLiteral("third_person")
                             : QStringLiteral("screen");
    record(QStringLiteral("view_mode mode=") + name + QStringLiteral(" starting=") +
           (mode.starting ? QStringLiteral("1") : QStringLiteral("0")));
}

void GlassesSession::markReady() {
    // Set before showStatus(), which returns early until it is true.
    didReportReady = true;
    view_->showFirstFrame(cameras_->firstPersonAvailable());
    record(QStringLiteral("first_frame uptime_ms=") + number(Uptime::nanoseconds() / 1'000'000));
    showStatus();
}

void GlassesSession::showStatus() {
    view_->showControl(input->controlReady(), didReportReady);
    if (!didReportReady) {
        return;
    }
    showViewMode();
    // In the camera views the window's status text is left alone; the owner's status below is sent
    // in every view.
    if (cameras_->mode().kind == PreviewViewMode::screen) {
        view_->showStatusText(stall.paused()
                                  ? QStringLiteral("眼镜画面 · 画面已暂停，正在等待眼镜…")
                                  : QStringLiteral("眼镜画面 · 投屏中"));
    }
    updateStatus(stall.paused() ? QStringLiteral("画面已暂停，正在等待眼镜…")
                                : QStringLiteral("投屏中"));
}

void GlassesSession::tick() {
    if (stopped) {
        return;
    }
    const std::uint64_t now = Uptime::nanoseconds();
    cameras_->tick(now);
    telemetry.tick(now);
    view_->expireNotice(now);
    recording_->tick(now);
    const SessionTelemetry::Sample sample = telemetry.sample(
        now, [this] { return view_->renderer().snapshot(); }, slot->collapsed());
    if (sample.line) {
        record(*sample.line);
    }
    watchStall(now);
    // Comes last because ended() may lead the owner to stop the session in the middle of this
    // tick.
    if (now - started >= startupTimeout && !shown) {
        record(QStringLiteral("failure startup_timeout"));
        ended(QStringLiteral("等待画面超时。请确认眼镜已亮屏，数据线已接好。"));
    }
}

void GlassesSession::watchStall(std::uint64_t now) {
    // Before the first frame, silence is left to the startup timeout in tick().
    if (!didReportReady) {
        return;
    }
    if (const std::optional<std::uint64_t> quiet = stall.check(now)) {
        record(QStringLiteral("stream_paused ms=") + QString::number(*quiet / 1'000'000));
        showStatus();
    }
}

void GlassesSession::stop(std::function<void()> completion) {
    // A repeated stop does no work again; its completion joins the wait for the first one.
    if (stopped) {
        shutdown.whenEmpty(std::move(completion));
        return;
    }
    input->stop();
    stopped = true;
    // The recording is finished with its last pictures before the renderer stops.
    recording_->stop();
    timer.reset();
    view_->stopRendering();
    record(QStringLiteral("stop input_frames=") + number(telemetry.framesTaken()) +
           QStringLiteral(" rendered=") + number(view_->renderer().snapshot().completed));
    view_->close();
    shown.reset();
    if (track_) {
        // The track, the glasses camera and the audio stream each enter the gate before their stop
        // begins, so whenEmpty() at the end cannot run the completion while one is still closing.
        shutdown.enter();
        // The strong reference travels to the main queue, so the session is released there.
        track_->stop([self = shared_from_this()]() mutable {
            SerialQueue::main().post([self = std::move(self)] { self->shutdown.leave(); });
        });
        track_.reset();
    }
    cameras_->stop();
    audio_->stop(shutdown);
    shutdown.whenEmpty(std::move(completion));
}

void GlassesSession::setAudioEnabled(bool enabled) {
    // Does not call changeAudio: the owner calls this method in answer to it, and a call back
    // would loop.
    audio_->setSpeakers(enabled);
    view_->showAudio(enabled);
}

void GlassesSession::setFirstPerson(bool on) {
    cameras_->setFirstPerson(on);
}

void GlassesSession::setThirdPerson(bool on) {
    cameras_->setThirdPerson(on);
}

PreviewViewMode GlassesSession::viewMode() const {
    return cameras_->mode();
}

void GlassesSession::saveScreenshot() {
    recording_->saveScreenshot();
}

void GlassesSession::toggleRecording() {
    recording_->toggle();
}

bool GlassesSession::recording() const {
    return recording_->recording();
}

void GlassesSession::connectionLost() {
    // Only the recording is told; ending the session is left to the failure handler, which calls
    // ended() next.
    recording_->connectionLost();
}

bool GlassesSession::controlReady() const {
    return input->controlReady();
}

void GlassesSession::sendPhoneInput(const PhonePreviewEvent& event,
                                    std::function<void(bool)> menuReply) {
    input->phoneInput(event, std::move(menuReply));
}

void GlassesSession::releasePhoneTouch() {
    input->releasePhoneTouch();
}
