// Screenshots and recordings of the preview: the record button's cycle (idle, waiting for sound,
// recording, saving), the notices it posts and the reveal of the last saved file.
#include "preview/CapturePreview.h"

#include "capture/PreviewCapture.h"
#include "capture/PreviewRecording.h"
#include "platform/FileReveal.h"
#include "platform/SerialQueue.h"
#include "platform/Uptime.h"
#include "preview/PreviewWindow.h"
#include "render/GLPreviewRenderer.h"
#include "services/ProjectionLanguage.h"
#include "ui/PreviewDockButton.h"
#include "ui/ProjectionPalette.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QShortcut>

namespace {

// Longest wait for the glasses' sound after the record button is pressed. toggleRecording arms a
// timer with it; the first packet, the stream's failure or this timer begins the recording,
// whichever comes first, and the later ones find pendingRecording cleared.
constexpr std::chrono::seconds audioWait{3};

} // namespace

// Call this only once a shared_ptr owns the preview. Before that, for example in the constructor,
// weak_from_this gives an empty pointer and the button clicks would do nothing.
void CapturePreview::setUpCapture() {
    exportQueue = std::make_unique<SerialQueue>("com.qorvi.vistrel.screenshot");
    // Window shortcuts that press the buttons (a button's own shortcut would go with its next
    // title). Qt's Ctrl is the Command key on macOS.
    for (const auto& [button, key] :
         {std::pair{screenshotButton, Qt::Key_S}, std::pair{recordButton, Qt::Key_R}}) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::SHIFT | Qt::CTRL | key), window_.get());
        QObject::connect(shortcut, &QShortcut::activated, button, [button = button] {
            if (button->isEnabled()) {
                button->click();
            }
        });
    }
    const std::weak_ptr<CapturePreview> weak = weak_from_this();
    for (const auto& [button, run] : {std::pair{screenshotButton, &CapturePreview::saveScreenshot},
                                      std::pair{recordButton, &CapturePreview::toggleRecording},
                                      std::pair{revealButton, &CapturePreview::revealCapture}}) {
        // The lambda holds the preview weakly because the button belongs to the preview's own
        // window: a strong pointer here would be a cycle that keeps the preview alive.
        QObject::connect(button, &QAbstractButton::clicked, button, [weak, run = run] {
            if (auto self = weak.lock()) {
                ((*self).*run)();
            }
        });
    }
}

void CapturePreview::saveScreenshot() {
    // Until a picture is displayed there is nothing to export, and the lines below dereference
    // displayed.
    if (!displayed) {
        return;
    }
    const QSizeF size = exportSize(*displayed);
    // The picture is taken now; only encoding and writing wait for the export queue.
    const QImage image =
        renderer_->render(composite(*displayed, QRect(QPoint(0, 0), size.toSize()), false));
    postNotice(QStringLiteral("正在保存截图…"));
    // The job carries the finished image and a weak pointer, so a slow export does not hold the
    // preview. If the preview is gone when the result comes back, the notice is skipped.
    exportQueue->post([weak = weak_from_this(), image] {
        // Declared outside the try so that the handler can tell how far the job came: still empty
        // means destination itself threw and there is no reserved file to remove.
        QString url;
        QString error;
        try {
            url = PreviewCapture::destination(false, QStringLiteral("Screen"));
            PreviewCapture::save(image, url);
        } catch (const CaptureError& failure) {
            // Not half a file under the name that was reserved.
            if (!url.isEmpty()) {
                QFile::remove(url);
            }
            error = failure.errorDescription;
        }
        // Notices and buttons are widgets and belong to the main thread, so both outcomes return
        // there before the preview is touched.
        SerialQueue::main().post([weak, url, error] {
            if (auto self = weak.lock()) {
                if (error.isEmpty()) {
                    self->captureSaved(url, QStringLiteral("截图已保存"));
                } else {
                    self->postNotice(QStringLiteral("截图失败 · ") + error);
                }
            }
        });
    });
}

// One button with a meaning for each state: it ends a running recording, cancels one that waits
// for sound, or starts a new one. While a file is being saved, or before a picture is displayed, a
// press does nothing.
void CapturePreview::toggleRecording() {
    if (writer) {
        finishRecording();
        return;
    }
    // Cancelling clears the id, which also disarms the timer: when it fires, beginRecording finds
    // no matching id and returns.
    if (pendingRecording) {
        pendingRecording.reset();
        restoreRecordButton();
        setRecordingSound(std::nullopt);
        postNotice(QString());
        return;
    }
    if (!displayed || finishingRecording) {
        return;
    }
    // Each attempt has its own id, so an old timer cannot begin a newer one. Started at 0 s,
    // cancelled at 1 s and started again at 2 s, the first timer fires at 3 s with the old id and
    // is ignored; the second is due at 5 s.
    const QUuid id = QUuid::createUuid();
    pendingRecording = id;
    // From here until the recording ends, the sound goes to it: the first packet, or the
    // stream's failure, begins a recording that waits for sound.
    const std::weak_ptr<CapturePreview> weak = weak_from_this();
    // This also starts the audio stream if the audio button had not already done so, through
    // updateAudioStream.
    setRecordingSound(
        RecordingSound{[weak](const GlassesAudioPacket& packet) {
                           if (auto self = weak.lock()) {
                               // The recording has to begin before the packet is submitted:
                               // submitRecordingAudio drops sound while there is no writer, and
                               // the packet that triggers the start would be lost.
                               if (self->pendingRecording) {
                                   self->beginRecording(*self->pendingRecording, true);
                               }
                               self->submitRecordingAudio(packet);
                           }
                       },
                       [weak] {
                           // A failure matters here only during the wait, when it begins a
                           // recording without sound. In a running recording pendingRecording is
                           // empty, so the pictures go on.
                           if (auto self = weak.lock(); self && self->pendingRecording) {
                               self->beginRecording(*self->pendingRecording, false);
                           }
                       }});
    // Sound is already flowing, for instance because the audio button is on, so there is nothing
    // to wait for and the cancel state is skipped.
    if (audioHasPackets) {
        beginRecording(id, true);
        return;
    }
    recordButton->setText(localized(QStringLiteral("取消录制")));
    styleDockButton(recordButton, QColor(), QColor(), QColor());
    postNotice(QStringLiteral("正在接收眼镜声音…"));
    record(QStringLiteral("recording wait_for_sound"));
    // The first packet of sound or its failure may begin it sooner.
    SerialQueue::main().postAfter(audioWait, [weak = weak_from_this(), id] {
        if (auto self = weak.lock()) {
            // When the wait runs out the recording begins without having heard a packet. Its sound
            // callback stays installed, so packets that come later are still written.
            self->beginRecording(id, true);
        }
    });
}

// Turns the waiting attempt `id` into a running recording, and does nothing if that attempt was
// cancelled or has already begun. `startAudio` only chooses what the log says about sound; it does
// not turn sound on or off.
void CapturePreview::beginRecording(QUuid id, bool startAudio) {
    if (pendingRecording != id) {
        return;
    }
    pendingRecording.reset();
    // Checked again because up to three seconds may have passed since the button was pressed.
    // Giving up must also drop the sound callbacks, or the stream would keep running for a
    // recording that does not exist.
    if (!displayed || finishingRecording) {
        restoreRecordButton();
        setRecordingSound(std::nullopt);
        return;
    }
    // The size is taken once, and both the file and the first composed picture use it.
    const QSize size = exportSize(*displayed).toSize();
    try {
        const QString url = PreviewCapture::destination(true, QStringLiteral("Screen"));
        const std::weak_ptr<CapturePreview> weak = weak_from_this();
        // The writer belongs to the preview, so its failure callback holds the preview weakly. If
        // the user has already ended the recording, finishRecording finds no writer and returns.
        writer = PreviewRecording::create(url, size, [weak] {
            // Writing broke down (a full disk): end the recording, which reports why.
            SerialQueue::main().post([weak] {
                if (auto self = weak.lock()) {
                    self->finishRecording();
                }
            });
        });
    } catch (const CaptureError& error) {
        // The exception left writer unset, so putting back the button and the sound is enough to
        // return to idle.
        restoreRecordButton();
        setRecordingSound(std::nullopt);
        postNotice(QStringLiteral("录制失败 · ") + error.errorDescription);
        return;
    }
    record(QStringLiteral("recording sound=") +
           (startAudio ? QStringLiteral("glasses") : QStringLiteral("none")));
    recordingSince = Uptime::nanoseconds();
    // Gives feedRecording a picture to submit from its first call on.
    recordingImage = composite(*displayed, QRect(QPoint(0, 0), size), false);
    recordBadge->setText(QStringLiteral("●  00:00"));
    recordBadge->show();
    recordButton->setText(localized(QStringLiteral("停止录制")));
    recordButton->setSymbol(QStringLiteral("stop.circle.fill"));
    styleDockButton(recordButton, ProjectionPalette::rgb(1, 0.706, 0.659),
                    ProjectionPalette::rgb(0.259, 0.075, 0.098, 0.96),
                    ProjectionPalette::rgb(0.925, 0.329, 0.2, 0.9));
    postNotice(QString());
    record(QStringLiteral("recording start width=") + QString::number(size.width()) +
           QStringLiteral(" height=") + QString::number(size.height()));
}

// `now` is in nanoseconds on the clock of recordingSince and must not be earlier than it, since
// the unsigned difference would wrap.
void CapturePreview::feedRecording(std::uint64_t now) {
    if (!writer || !recordingImage) {
        return;
    }
    // The composition is copied into the lambda, so a later change of recordingImage does not
    // alter a submitted frame. The renderer is a bare pointer; finishRecording holds the preview,
    // and the renderer with it, until the writer reports its end.
    writer->submit(
        [renderer = renderer_.get(), image = *recordingImage] {
            return renderer->render(image, GLPreviewRenderer::Target::keep);
        },
        now);
    // Whole seconds, rounded down: 125.4 s gives 125, shown as 02:05. Minutes do not roll over
    // into hours, so 3725 s reads 62:05.
    const std::uint64_t seconds = (now - recordingSince) / 1'000'000'000;
    recordBadge->setText(QString::asprintf("●  %02llu:%02llu",
                                           static_cast<unsigned long long>(seconds / 60),
                                           static_cast<unsigned long long>(seconds % 60)));
}

void CapturePreview::submitRecordingAudio(const GlassesAudioPacket& packet) {
    if (writer) {
        writer->submitAudio(packet);
    }
}

void CapturePreview::finishRecording() {
    if (!writer) {
        return;
    }
    // Part of the shutdown: `stop` completes only once the file has been announced.
    shutdown += 1;
    // Emptying writer first stops feedRecording and submitRecordingAudio, and makes a second call
    // return at the check above. `ending` keeps the object for the rest of this method.
    const std::shared_ptr<PreviewRecording> ending = std::exchange(writer, nullptr);
    recordingImage.reset();
    setRecordingSound(std::nullopt);
    // Keeps toggleRecording and beginRecording from starting another recording until the result
    // has arrived.
    finishingRecording = true;
    recordBadge->hide();
    recordButton->setEnabled(false);
    recordButton->setText(localized(QStringLiteral("正在保存…")));
    styleDockButton(recordButton, QColor(), QColor(), QColor());
    postNotice(QStringLiteral("正在保存 MP4…"));
    const auto stats = ending->stats();
    record(QStringLiteral("recording stop written=") + QString::number(stats.writtenPictures) +
           QStringLiteral(" dropped_pictures=") + QString::number(stats.droppedPictures) +
           QStringLiteral(" dropped_audio=") + QString::number(stats.droppedAudio));
    // A strong pointer on purpose: the render target must be released and the shutdown count
    // brought down even if the owner has let go of the preview meanwhile.
    ending->finish([self = shared_from_this()](
                       std::variant<PreviewRecording::Saved, CaptureError> result) mutable {
        // The preview is let go on the main queue, never on the recording's.
        SerialQueue::main().post([self = std::move(self), result = std::move(result)] {
            // Every picture of the recording has been rendered.
            self->renderer_->releaseTarget();
            self->finishingRecording = false;
            self->restoreRecordButton();
            if (const auto* error = std::get_if<CaptureError>(&result)) {
                self->postNotice(QStringLiteral("录制失败 · ") + error->errorDescription);
            } else {
                const auto& saved = std::get<PreviewRecording::Saved>(result);
                const QString message = saved.audible
                                            ? QStringLiteral("录制已保存")
                                            : QStringLiteral("录制已保存 · 未检测到眼镜声音");
                self->captureSaved(saved.url, message);
                // After a stop the result also goes to announceAfterStop. A recording cut short is
                // named as such first, whether or not it had sound; only otherwise does missing
                // sound choose the text.
                if (self->stopped && self->announceAfterStop) {
                    const QString text =
                        self->recordingCutShort
                            ? QStringLiteral(
                                  "投屏中断，录制已提前结束并保存 · 影片 / Qorvi眼镜 / %1")
                        : saved.audible
                            ? QStringLiteral("录制已保存 · 影片 / Qorvi眼镜 / %1")
                            : QStringLiteral(
                                  "录制已保存 · 未检测到眼镜声音 · 影片 / Qorvi眼镜 / %1");
                    self->announceAfterStop(text.arg(QFileInfo(saved.url).fileName()));
                }
            }
            // Matches the increment at the top of finishRecording, so it has to run after a
            // failure as well as after a success.
            self->leaveShutdown();
        });
    });
}

void CapturePreview::restoreRecordButton() {
    // A recording may finish saving after the preview was stopped, and the button must not come
    // back on then.
    recordButton->setEnabled(!stopped);
    recordButton->setText(localized(QStringLiteral("录制")));
    recordButton->setSymbol(QStringLiteral("record.circle"));
    styleDockButton(recordButton, QColor(), QColor(), QColor());
}

void CapturePreview::captureSaved(const QString& url, const QString& message) {
    // Screenshots and recordings share this one path, so the reveal button leads to whichever was
    // saved last.
    savedCapture = url;
    const QString name = QFileInfo(url).fileName();
    revealButton->setEnabled(true);
    revealButton->setToolTip(localized(QStringLiteral("在访达中显示 ") + name));
    postNotice(message + QStringLiteral(" · ") + name);
}

void CapturePreview::revealCapture() {
    if (!savedCapture) {
        return;
    }
    FileReveal::reveal(*savedCapture, [weak = weak_from_this(), path = *savedCapture] {
        if (auto self = weak.lock(); self && !self->stopped) {
            self->postNotice(QStringLiteral("无法在访达中显示 ") + QFileInfo(path).fileName());
        }
    });
}

// Has to run before finishRecording, which empties writer; called later, it would leave the flag
// unset and the announcement would not mention the interruption.
void CapturePreview::connectionLost() {
    // A recording already being saved was ended by the user, not by the loss.
    if (writer) {
        recordingCutShort = true;
    }
}
