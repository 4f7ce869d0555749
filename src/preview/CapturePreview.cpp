#include "preview/CapturePreview.h"

#include "audio/GlassesAudioOutput.h"
#include "audio/GlassesAudioStream.h"
#include "capture/PreviewRecording.h"
#include "compose/PreviewComposition.h"
#include "platform/DiagnosticsLog.h"
#include "platform/SerialQueue.h"
#include "platform/Uptime.h"
#include "preview/PreviewWindow.h"
#include "render/GLPreviewRenderer.h"
#include "render/GLPreviewView.h"
#include "services/ProjectionLanguage.h"
#include "track/ScrcpyTrack.h"
#include "ui/PreviewDockButton.h"

#include <QLabel>
#include <QProgressBar>
#include <QStackedLayout>
#include <QTimer>
#include <algorithm>

namespace {

constexpr std::uint64_t startupTimeout = 12'000'000'000;
constexpr std::uint64_t telemetryInterval = 15'000'000'000;
// A frame this much older than the one shown means the stream started over.
constexpr std::int64_t restartDistance = 500'000;
// 60 Hz. Qt timers count whole milliseconds, so each shot is aimed at the next multiple of the
// interval instead of repeating a rounded one, which would drift off 60 Hz.
constexpr std::uint64_t tickInterval = 16'667'000;

QString number(std::int64_t value) {
    return QString::number(value);
}

} // namespace

std::shared_ptr<CapturePreview>
CapturePreview::create(bool fullscreen, std::function<void(QString)> status, bool receiverAudio,
                       std::function<void(bool)> changeAudio, std::function<void()> disconnect,
                       std::function<void(std::optional<QString>)> ended) {
    auto preview = std::make_shared<CapturePreview>(Passkey{}, fullscreen, std::move(status),
                                                    std::move(changeAudio), std::move(disconnect),
                                                    std::move(ended));
    if (!preview->renderer_) {
        return nullptr;
    }
    // The window's controls hold the preview weakly, so they are made once it is shared.
    preview->configureWindow(
        QWidget::createWindowContainer(preview->preview, preview->window_.get()));
    const std::weak_ptr<CapturePreview> weak = preview;
    preview->preview->resized = [weak] {
        if (auto self = weak.lock()) {
            self->refreshPreview();
        }
    };
    preview->window_->closeRequested = [weak] {
        if (auto self = weak.lock()) {
            self->ended(std::nullopt);
        }
    };
    preview->installInput();
    preview->setAudioEnabled(receiverAudio);
    return preview;
}

CapturePreview::CapturePreview(Passkey, bool fullscreen, std::function<void(QString)> status,
                               std::function<void(bool)> changeAudio,
                               std::function<void()> disconnect,
                               std::function<void(std::optional<QString>)> ended)
    : updateStatus(std::move(status)), ended(std::move(ended)), disconnect(std::move(disconnect)),
      changeAudio(std::move(changeAudio)), started(Uptime::nanoseconds()), fullScreen_(fullscreen) {
    window_ = std::make_unique<PreviewWindow>();

    // The GL surface is a native child: it only shows once the first frame is there, and the
    // waiting indicator takes its place until then.
    preview = new GLPreviewView(GLPreviewRenderer::surfaceFormat());
    preview->create();
    renderer_ = GLPreviewRenderer::create(*preview);

    // Lines count the seconds since the preview was created, not since the log opened.
    log =
        DiagnosticsLog::fromEnvironment(QString(), DiagnosticsLog::Stamp::relativeSeconds, started);
}

CapturePreview::~CapturePreview() {
    // The renderer draws into the view, which the window owns.
    renderer_.reset();
}

void CapturePreview::record(const QString& message) {
    if (log) {
        log->write(message);
    }
}

void CapturePreview::start(const QString& adb, const QString& target, const QString& server) {
    record(QStringLiteral("start target=") + target + QStringLiteral(" mode=Screen"));
    if (fullScreen_) {
        window_->showFullScreen();
    } else {
        window_->show();
    }
    window_->raise();
    window_->activateWindow();

    const std::weak_ptr<CapturePreview> weak = weak_from_this();
    const auto onMain = [weak](auto work) {
        SerialQueue::main().post([weak, work = std::move(work)] {
            if (auto self = weak.lock()) {
                work(*self);
            }
        });
    };
    ScrcpyTrack::Handlers handlers;
    handlers.reportFrame = [slot = slot, weak](TrackFrame frame) {
        scheduleFrame(slot, weak, std::move(frame));
    };
    handlers.reportFailure = [onMain](QString text) {
        onMain([text](CapturePreview& self) {
            if (!self.stopped) {
                self.record(QStringLiteral("failure ") + text);
                self.connectionLost();
                self.ended(text);
            }
        });
    };
    handlers.reportInfo = [onMain](QString text) {
        onMain([text](CapturePreview& self) { self.record(text); });
    };
    handlers.reportControl = [onMain](bool ready) {
        onMain([ready](CapturePreview& self) {
            if (!self.stopped) {
                self.controlReady_ = ready;
                if (!ready) {
                    // The track dropped its touch with the connection; nothing is sent.
                    self.resetInputGesture();
                }
                self.showStatus();
            }
        });
    };
    handlers.reportDisplayMode = [onMain](GlassesDisplayMode mode) {
        onMain([mode](CapturePreview& self) {
            if (self.stopped) {
                return;
            }
            self.record(QStringLiteral("screen display mode=") + mode.name());
            if (!(mode == self.displayMode)) {
                self.displayMode = mode;
                self.refreshPreview();
            }
        });
    };
    track_ = ScrcpyTrack::create(adb, target, server, log != nullptr, ScrcpyVideoSource::screen(),
                                 nullptr, std::move(handlers));
    track_->start();
    makeImmersiveCamera(adb, target, server);

    audioConnection = AudioConnection{adb, target, server};
    updateAudioStream();

    timer = std::make_unique<QTimer>();
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(true);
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

void CapturePreview::armTimer() {
    // The tick may have stopped the preview.
    if (!timer) {
        return;
    }
    const std::uint64_t now = Uptime::nanoseconds();
    nextTick += tickInterval;
    if (nextTick <= now) {
        // Late by whole ticks: skip them rather than firing in a burst.
        nextTick += (now - nextTick) / tickInterval * tickInterval + tickInterval;
    }
    timer->start(static_cast<int>((nextTick - now + 999'999) / 1'000'000));
}

void CapturePreview::scheduleFrame(TrackFrame frame) {
    scheduleFrame(slot, weak_from_this(), std::move(frame));
}

void CapturePreview::scheduleFrame(const std::shared_ptr<FrameSlot>& slot,
                                   const std::weak_ptr<CapturePreview>& preview, TrackFrame frame) {
    {
        const std::lock_guard guard(slot->frameLock);
        if (auto& pending = slot->pendingFrame) {
            if (frame.received > pending->received ||
                (frame.received == pending->received && frame.pts > pending->pts)) {
                pending = std::move(frame);
            }
            // A hop to the main queue is already on its way.
            return;
        }
        slot->pendingFrame = std::move(frame);
    }
    SerialQueue::main().post([preview] {
        if (auto self = preview.lock()) {
            self->takeFrame();
        }
    });
}

void CapturePreview::takeFrame() {
    std::optional<TrackFrame> frame;
    {
        const std::lock_guard guard(slot->frameLock);
        frame.swap(slot->pendingFrame);
    }
    if (!frame || stopped) {
        return;
    }
    receivedFrames += 1;
    frameArrived(Uptime::nanoseconds());
    if (displayed) {
        const std::int64_t d = displayed->pts - frame->pts;
        if (d >= 0 && d < restartDistance) {
            return;
        }
    } else {
        markReady();
    }
    if (frame->received > lastReceive) {
        if (lastReceive != 0) {
            worstInputGap = std::max(worstInputGap, frame->received - lastReceive);
        }
        lastReceive = frame->received;
    }
    displayed = std::move(frame);
    refreshPreview();
}

void CapturePreview::refreshPreview() {
    if (stopped || !displayed) {
        return;
    }
    updateViewModePresentation();
    rememberCamera();
    if (writer) {
        recordingImage = composite(*displayed, QRect(QPoint(0, 0), writer->size()), false);
    }
    if (window_->isVisible() && !window_->isMinimized()) {
        const QSize size = preview->drawableSize();
        if (size.width() >= 1 && size.height() >= 1) {
            const QRect bounds(QPoint(0, 0), size);
            renderer_->submit(composite(*displayed, bounds, true), bounds);
        }
    }
}

void CapturePreview::markReady() {
    didReportReady = true;
    screenshotButton->setEnabled(true);
    recordButton->setEnabled(true);
    immersiveButton->setEnabled(immersiveCamera != nullptr);
    thirdPersonButton->setEnabled(true);
    pictureArea->setCurrentIndex(1);
    spinner->setRange(0, 1);
    record(QStringLiteral("first_frame uptime_ms=") + number(Uptime::nanoseconds() / 1'000'000));
    showStatus();
}

void CapturePreview::showStatus() {
    const bool ready = controlReady_ && didReportReady;
    guideButton->setEnabled(ready);
    window_->controlsGlasses = ready;
    if (!ready) {
        window_->spaceDownAt.reset();
    }
    updateGestureHint();
    if (didReportReady) {
        const QString state =
            paused ? QStringLiteral("画面已暂停，正在等待眼镜…") : QStringLiteral("投屏中");
        updateViewModePresentation();
        if (viewMode().kind == ViewMode::screen) {
            statusLabel->setText(
                localized(paused ? QStringLiteral("眼镜画面 · 画面已暂停，正在等待眼镜…")
                                 : QStringLiteral("眼镜画面 · 投屏中")));
        }
        updateStatus(state);
    }
}

void CapturePreview::tick() {
    if (stopped) {
        return;
    }
    const std::uint64_t now = Uptime::nanoseconds();
    immersiveUpkeep(now);
    thirdPersonUpkeep();
    if (lastTick != 0) {
        worstTickGap = std::max(worstTickGap, now - lastTick);
    }
    lastTick = now;
    expireNotice(now);
    feedRecording(now);

    if (lastTelemetry == 0 || now - lastTelemetry >= telemetryInterval) {
        lastTelemetry = now;
        const auto stats = renderer_->snapshot();
        const std::int64_t composeAge =
            stats.lastCompleted >= 1 && stats.lastCompleted <= now
                ? static_cast<std::int64_t>((now - stats.lastCompleted) / 1'000'000)
                : -1;
        record(QStringLiteral("sample input_frames=") + number(receivedFrames) +
               QStringLiteral(" rendered=") + number(stats.completed) +
               QStringLiteral(" compose_age_ms=") + number(composeAge) +
               QStringLiteral(" input_max_gap_ms=") + number(worstInputGap / 1'000'000) +
               QStringLiteral(" compose_max_gap_ms=") + number(stats.worstGap / 1'000'000) +
               QStringLiteral(" tick_max_gap_ms=") + number(worstTickGap / 1'000'000) +
               QStringLiteral(" drawable_max_wait_ms=") +
               number(stats.worstDrawableWait / 1'000'000) + QStringLiteral(" render_replaced=") +
               number(stats.replaced) + QStringLiteral(" drawable_unavailable=") +
               number(stats.unavailable));
        worstInputGap = 0;
        worstTickGap = 0;
    }

    watchStall(now);
    if (now - started >= startupTimeout && !displayed) {
        record(QStringLiteral("failure startup_timeout"));
        ended(QStringLiteral("等待画面超时。请确认眼镜已亮屏，数据线已接好。"));
    }
}

void CapturePreview::stop(std::function<void()> completion) {
    if (stopped) {
        whenShutdownEmpty(std::move(completion));
        return;
    }
    releaseActiveTouch();
    stopped = true;
    // The recording is finished with its last pictures before the renderer stops.
    pendingRecording.reset();
    finishRecording();
    spinner->setRange(0, 1);
    timer.reset();
    renderer_->stop();
    record(QStringLiteral("stop input_frames=") + number(receivedFrames) +
           QStringLiteral(" rendered=") + number(renderer_->snapshot().completed));
    guide_->close();
    window_->hide();
    preview->resized = nullptr;
    removeInput();
    displayed.reset();
    if (track_) {
        shutdown += 1;
        // The strong reference travels to the main queue, so the preview is released there.
        track_->stop([self = shared_from_this()]() mutable {
            SerialQueue::main().post([self = std::move(self)] { self->leaveShutdown(); });
        });
        track_.reset();
    }
    stopImmersiveCamera();
    stopThirdPerson();
    if (audioStream) {
        shutdown += 1;
        audioStream->stop([self = shared_from_this()]() mutable {
            SerialQueue::main().post([self = std::move(self)] { self->leaveShutdown(); });
        });
    }
    updateAudioStream();
    whenShutdownEmpty(std::move(completion));
}

void CapturePreview::leaveShutdown() {
    shutdown -= 1;
    if (shutdown == 0) {
        for (auto& waiter : std::exchange(shutdownWaiters, {})) {
            SerialQueue::main().post(std::move(waiter));
        }
    }
}

void CapturePreview::whenShutdownEmpty(std::function<void()> completion) {
    if (shutdown == 0) {
        SerialQueue::main().post(std::move(completion));
    } else {
        shutdownWaiters.push_back(std::move(completion));
    }
}

CompositionRecipe CapturePreview::composite(const TrackFrame& frame, QRect rect,
                                            bool screenPreview) const {
    if (auto recipe = thirdPersonPicture(frame, rect)) {
        return *recipe;
    }
    if (auto recipe = firstPerson(frame, rect)) {
        return *recipe;
    }
    return PreviewComposition::screen(frame.image, rect.size(), displayMode, screenPreview);
}

QSizeF CapturePreview::exportSize(const TrackFrame& frame) const {
    if (thirdScene) {
        return croppedExportSize(QSizeF(thirdScene->image->width, thirdScene->image->height));
    }
    return {static_cast<double>(frame.image->width), static_cast<double>(frame.image->height)};
}

QSizeF CapturePreview::croppedExportSize(QSizeF size) const {
    return PreviewComposition::croppedExportSize(size, preview->drawableSize());
}
