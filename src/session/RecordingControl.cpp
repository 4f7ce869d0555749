/*
 * Saves screenshots and MP4 recordings of the composed picture. A recording moves from waiting for
 * sound (`pending`), to running (`writer`), to saving (`finishing`), and `begin` and `finish` are
 * the only ways into the last two. While it runs, `pictureChanged` renews the picture, `tick`
 * submits it, and `push` adds the sound. State changes on the main queue; work done elsewhere
 * posts its result back there, and callbacks hold the session weakly except while a recording is
 * being saved.
 */
#include "session/RecordingControl.h"

#include "capture/PlainFrame.h"
#include "capture/PreviewCapture.h"
#include "capture/PreviewRecording.h"
#include "platform/FileReveal.h"
#include "platform/SerialQueue.h"
#include "platform/Uptime.h"
#include "preview/CapturePreview.h"
#include "render/GLPreviewRenderer.h"
#include "session/AudioRouting.h"
#include "session/ShutdownGate.h"

#include <QFile>
#include <QFileInfo>

namespace {

// How long a recording waits for the first sound before it begins anyway.
constexpr std::chrono::seconds audioWait{3};

} // namespace

RecordingControl::RecordingControl(Host made)
    : host(std::move(made)),
      exportQueue(std::make_unique<SerialQueue>("com.qorvi.vistrel.screenshot")) {}

RecordingControl::~RecordingControl() = default;

void RecordingControl::saveScreenshot() {
    const std::optional<TrackFrame>& shown = host.shown();
    if (!shown) {
        return;
    }
    const QSizeF size = host.exportSize(*shown);
    // The picture is taken now; only encoding and writing wait for the export queue.
    const QImage image =
        host.view.renderer().render(host.compose(*shown, QRect(QPoint(0, 0), size.toSize())));
    host.notice(QStringLiteral("正在保存截图…"));
    // The job works on its own copy of the image and on local strings. `this` is used only back on
    // the main queue, once the owner has been locked; if the session has gone by then, the file
    // stays and no notice appears.
    exportQueue->post([owner = host.owner, this, image] {
        QString url;
        QString error;
        try {
            url = PreviewCapture::destination(false, QStringLiteral("Screen"));
            PreviewCapture::save(image, url);
        } catch (const CaptureError& failure) {
            // Not half a file under the name that was reserved.
            if (!url.isEmpty()) {
                // The path is still empty when choosing the destination was itself what failed;
                // then there is nothing to remove.
                QFile::remove(url);
            }
            error = failure.errorDescription;
        }
        SerialQueue::main().post([owner, this, url, error] {
            if (auto alive = owner.lock()) {
                if (error.isEmpty()) {
                    saved(url, QStringLiteral("截图已保存"));
                } else {
                    host.notice(QStringLiteral("截图失败 · ") + error);
                }
            }
        });
    });
}

// One button, three meanings: it ends a running recording, cancels one that waits for sound, or
// starts a new one. A start is ignored until a frame is shown and the previous file has been
// saved.
void RecordingControl::toggle() {
    if (writer) {
        finish();
        return;
    }
    if (pending) {
        pending.reset();
        restoreButton();
        host.audio.attachRecording(nullptr);
        host.notice(QString());
        return;
    }
    if (!host.shown() || finishing) {
        return;
    }
    // The id ties the delayed start to this press. Start, cancel after 1 s and start again: the
    // first timer fires at 3 s with the old id, `begin` sees that it differs from `pending`, and
    // the second wait goes on.
    const QUuid id = QUuid::createUuid();
    pending = id;
    // From here until the recording ends, the sound comes here: the first packet, or the
    // stream's failure, begins a recording that waits for sound.
    host.audio.attachRecording(this);
    // Sound is already arriving, so there is nothing to wait for.
    if (host.audio.hasPackets()) {
        begin(id, true);
        return;
    }
    host.view.showRecordingWaiting();
    host.notice(QStringLiteral("正在接收眼镜声音…"));
    host.log(QStringLiteral("recording wait_for_sound"));
    // The first packet of sound or its failure may begin it sooner.
    SerialQueue::main().postAfter(audioWait, [owner = host.owner, this, id] {
        if (auto alive = owner.lock()) {
            begin(id, true);
        }
    });
}

// `begin` sets `writer` before it returns, so the packet that ends the wait is itself recorded.
void RecordingControl::push(const GlassesAudioPacket& packet) {
    if (pending) {
        begin(*pending, true);
    }
    if (writer) {
        writer->submitAudio(packet);
    }
}

// The sound stream has ended: a waiting recording begins without it, and one already running
// carries on.
void RecordingControl::close() {
    if (pending) {
        begin(*pending, false);
    }
}

// Reached from the first packet, the stream's end or the timer, whichever comes first. Clearing
// `pending` makes the later ones return at the check. `startAudio` only chooses the word written
// to the log.
void RecordingControl::begin(QUuid id, bool startAudio) {
    if (pending != id) {
        return;
    }
    pending.reset();
    const std::optional<TrackFrame>& shown = host.shown();
    if (!shown || finishing) {
        restoreButton();
        host.audio.attachRecording(nullptr);
        return;
    }
    // The size is fixed for the whole recording; later frames are composed to `writer->size()`,
    // even if the glasses' picture changes shape.
    const QSize size = host.exportSize(*shown).toSize();
    try {
        const QString url = PreviewCapture::destination(true, QStringLiteral("Screen"));
        // The video's YUV follows the glasses' stream, whose frames then go in unconverted.
        const AVColorSpace matrix = PlainFrame::matrixOf(*shown->image);
        // The failure is posted to the main queue because `finish` changes state kept there. If
        // the recording has been ended meanwhile, `finish` finds no writer and returns. When
        // `create` throws, `writer` stays null.
        writer = PreviewRecording::create(url, size, matrix, [owner = host.owner, this] {
            // Writing broke down (a full disk): end the recording, which reports why.
            SerialQueue::main().post([owner, this] {
                if (auto alive = owner.lock()) {
                    finish();
                }
            });
        });
    } catch (const CaptureError& error) {
        restoreButton();
        host.audio.attachRecording(nullptr);
        host.notice(QStringLiteral("录制失败 · ") + error.errorDescription);
        return;
    }
    host.log(QStringLiteral("recording sound=") +
             (startAudio ? QStringLiteral("glasses") : QStringLiteral("none")));
    since = Uptime::nanoseconds();
    // Composed at once, so that the next tick has a picture even if no new frame arrives.
    picture = host.compose(*shown, QRect(QPoint(0, 0), size));
    plain.reset();
    host.view.showRecordingStarted();
    host.notice(QString());
    host.log(QStringLiteral("recording start width=") + QString::number(size.width()) +
             QStringLiteral(" height=") + QString::number(size.height()));
}

void RecordingControl::pictureChanged() {
    if (const std::optional<TrackFrame>& shown = host.shown(); writer && shown) {
        picture = host.compose(*shown, QRect(QPoint(0, 0), writer->size()));
    }
}

void RecordingControl::tick(std::uint64_t now) {
    if (!writer || !picture) {
        return;
    }
    // The decoded frame itself (the screen view) goes to the encoder as it is; a composed
    // picture is drawn offscreen first.
    auto frame = PlainFrame::of(*picture, writer->matrix());
    // `plain` is empty at the start and so equals neither true nor false: the first tick logs the
    // kind of picture, and later ones log only a change.
    if (plain != frame.has_value()) {
        plain = frame.has_value();
        host.log(QStringLiteral("recording pictures=") +
                 (*plain ? QStringLiteral("plain") : QStringLiteral("composed")));
    }
    if (frame) {
        writer->submit(std::move(*frame), now);
    } else {
        // The closure carries its own copy of the picture, so a later `pictureChanged` can't alter
        // one already submitted.
        writer->submit(
            [renderer = &host.view.renderer(), image = *picture] {
                return renderer->render(image, GLPreviewRenderer::Target::keep);
            },
            now);
    }
    // Whole seconds, rounded down: 2,900,000,000 ns shows 2. `now` must come from the same clock
    // as `since`, as the subtraction is unsigned.
    host.view.showRecordingTime((now - since) / 1'000'000'000);
}

// `stopped` is set first because the end of saving reads it, to announce the file and to restore
// the button. Clearing `pending` disarms a start timer still running.
void RecordingControl::stop() {
    stopped = true;
    pending.reset();
    finish();
}

void RecordingControl::finish() {
    if (!writer) {
        return;
    }
    // Part of the shutdown: the session's `stop` completes only once the file has been announced.
    host.shutdown.enter();
    // With `writer` null, ticks and packets no longer reach the recording, and a second `finish`
    // returns early without entering the shutdown gate again.
    const std::shared_ptr<PreviewRecording> ending = std::exchange(writer, nullptr);
    picture.reset();
    host.audio.attachRecording(nullptr);
    finishing = true;
    host.view.showRecordingSaving();
    host.notice(QStringLiteral("正在保存 MP4…"));
    const auto stats = ending->stats();
    host.log(QStringLiteral("recording stop written=") + QString::number(stats.writtenPictures) +
             QStringLiteral(" dropped_pictures=") + QString::number(stats.droppedPictures) +
             QStringLiteral(" dropped_audio=") + QString::number(stats.droppedAudio) +
             QStringLiteral(" plain_pictures=") + QString::number(stats.plainPictures));
    // Saving holds the session strongly, unlike the other callbacks, so `this` stays valid until
    // the file is done. The lambda is mutable so that `hold` can be moved out into the main
    // queue's closure.
    ending->finish([hold = host.owner.lock(),
                    this](std::variant<PreviewRecording::Saved, CaptureError> result) mutable {
        // The session is let go on the main queue, never on the recording's.
        SerialQueue::main().post([hold = std::move(hold), this, result = std::move(result)] {
            // Every picture of the recording has been rendered.
            host.view.renderer().releaseTarget();
            finishing = false;
            restoreButton();
            if (const auto* error = std::get_if<CaptureError>(&result)) {
                host.notice(QStringLiteral("录制失败 · ") + error->errorDescription);
            } else {
                const auto& done = std::get<PreviewRecording::Saved>(result);
                const QString message = done.audible
                                            ? QStringLiteral("录制已保存")
                                            : QStringLiteral("录制已保存 · 未检测到眼镜声音");
                saved(done.url, message);
                if (stopped && host.announceAfterStop) {
                    const QString text =
                        cutShort ? QStringLiteral(
                                       "投屏中断，录制已提前结束并保存 · 影片 / Qorvi眼镜 / %1")
                        : done.audible
                            ? QStringLiteral("录制已保存 · 影片 / Qorvi眼镜 / %1")
                            : QStringLiteral(
                                  "录制已保存 · 未检测到眼镜声音 · 影片 / Qorvi眼镜 / %1");
                    host.announceAfterStop(text.arg(QFileInfo(done.url).fileName()));
                }
            }
            // Matches the `enter` above on success and failure alike; without it the session's
            // `stop` would not complete.
            host.shutdown.leave();
        });
    });
}

void RecordingControl::restoreButton() {
    host.view.showRecordingIdle(!stopped);
}

// Shared by screenshots and recordings: the latest of either is the one `reveal` shows.
void RecordingControl::saved(const QString& url, const QString& message) {
    savedCapture = url;
    const QString name = QFileInfo(url).fileName();
    host.view.showSaved(name);
    host.notice(message + QStringLiteral(" · ") + name);
}

void RecordingControl::reveal() {
    if (!savedCapture) {
        return;
    }
    // The path is copied, so the notice names the file that was asked for even if a newer save has
    // replaced `savedCapture` by then.
    FileReveal::reveal(*savedCapture, [owner = host.owner, this, path = *savedCapture] {
        if (auto alive = owner.lock(); alive && !stopped) {
            host.notice(QStringLiteral("无法在访达中显示 ") + QFileInfo(path).fileName());
        }
    });
}

// Must come before `stop`, because `finish` clears `writer` and the loss would then go unmarked. A
// recording still waiting for sound is not marked, as it has no file yet.
void RecordingControl::connectionLost() {
    // A recording already being saved was ended by the user, not by the loss.
    if (writer) {
        cutShort = true;
    }
}
