/*
 * Runs one camera scan behind a window-modal sheet and reports a pairing, a message or neither.
 * The main thread has the sheet, the active flag and the completion; the camera queue has the
 * capture object and the scan state. Control goes from open through the access request to
 * configure on the camera queue, back to startPreview, and then frame by frame through
 * captureOutput. Success, failure and cancelling all end in finish, where the first one wins.
 * Posted work holds weak references, so it does not keep the scanner alive.
 */
#include "pairing/dialogs/CameraScanner.h"

#include "camera/CameraImage.h"
#include "camera/NewestFrame.h"
#include "pairing/ProjectionCode.h"
#include "pairing/dialogs/CameraPreviewView.h"
#include "platform/SerialQueue.h"
#include "platform/Uptime.h"
#include "services/ProjectionLanguage.h"

#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <chrono>
#include <utility>

extern "C" {
#include <libavutil/frame.h>
}

// The system log's subsystem and category, as journald shows them.
Q_LOGGING_CATEGORY(pairingCamera, "com.qorvi.vistrel.pairing.camera")

namespace {

// In seconds, like Uptime::seconds; it allows between five and six scans a second.
constexpr double scanInterval = 0.18;
// Counted from startPreview, so time spent on the permission question does not use it up.
constexpr auto frameDeadline = std::chrono::milliseconds(8000);
constexpr QSize previewSize(460, 275);

} // namespace

// The scanner must be owned by a shared_ptr: without one, weak_from_this gives empty pointers and
// the posted work would do nothing.
std::shared_ptr<CameraScanner> CameraScanner::create(DesktopCamera::Factory makeCamera) {
    return std::make_shared<CameraScanner>(Passkey{}, std::move(makeCamera));
}

CameraScanner::CameraScanner(Passkey, DesktopCamera::Factory makeCamera)
    : makeCamera(std::move(makeCamera)),
      captureQueue(std::make_unique<SerialQueue>("com.qorvi.vistrel.camera")) {}

CameraScanner::~CameraScanner() {
    // The camera's objects belong to the camera queue's thread.
    captureQueue->sync([this] { capture.reset(); });
    // Work on the camera queue may have held the last reference. The sheet is the main thread's,
    // which may be destroying it right now: from another thread an unfinished scan's sheet is
    // left to its window.
    const auto* application = QCoreApplication::instance();
    // panel_ is still set only when finish has not run, since finish clears it.
    if (application && QThread::currentThread() == application->thread() && panel_) {
        panel_->deleteLater();
    }
}

// Runs work on the main thread if the scanner still exists by then. The lock keeps it alive during
// the call, so work gets a plain reference and need not capture the scanner.
void CameraScanner::onMain(std::function<void(CameraScanner&)> work) {
    SerialQueue::main().post([weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock()) {
            work(*self);
        }
    });
}

// Shows the sheet before camera access is settled, so the user can cancel while the permission
// question is open. QDialog::open returns at once, and the outcome arrives later through done.
void CameraScanner::open(QWidget* window, Completion done) {
    completion = std::move(done);

    auto* sheet = new QDialog(window);
    panel_ = sheet;
    sheet->setObjectName(QStringLiteral("cameraScanner"));
    sheet->setWindowTitle(localized(QStringLiteral("扫码连接")));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setFixedSize(492, 360);

    auto* label = new QLabel(localized(QStringLiteral("将手机上的投屏码对准 MacBook 摄像头")));
    guide = label;
    label->setObjectName(QStringLiteral("guide"));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setFixedWidth(460);
    auto* view = new CameraPreviewView;
    preview = view;
    view->setObjectName(QStringLiteral("preview"));
    view->setFixedSize(previewSize);
    // Escape rejects the dialog, which is the cancel button's action.
    auto* cancel = new QPushButton(localized(QStringLiteral("取消")));
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setAutoDefault(false);
    QObject::connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    // The cancel button and Escape both arrive here as a rejection, so there is one way to cancel.
    QObject::connect(sheet, &QDialog::rejected, sheet, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->cancelScan();
        }
    });

    auto* stack = new QVBoxLayout(sheet);
    stack->setSpacing(8);
    stack->setContentsMargins(0, 12, 0, 0);
    stack->addWidget(label, 0, Qt::AlignHCenter);
    stack->addWidget(view, 0, Qt::AlignHCenter);
    stack->addWidget(cancel, 0, Qt::AlignHCenter);
    stack->addStretch();
    sheet->open();

    // The answer may come after the user has cancelled, so active is checked before anything is
    // started or reported.
    DesktopCamera::requestAccess([weak = weak_from_this()](bool granted) {
        auto self = weak.lock();
        if (!self || !self->active) {
            return;
        }
        if (!granted) {
            qCInfo(pairingCamera) << "Camera access not granted";
            self->finish(std::nullopt,
                         QStringLiteral("请在「系统设置 → 隐私与安全性 → 摄像头」允许本 App，"
                                        "或导入投屏码截图。"));
            return;
        }
        // capture is created, used and reset only on this queue, which is why it needs no lock.
        self->captureQueue->post([weak] {
            if (auto self = weak.lock()) {
                self->configure();
            }
        });
    });
}

void CameraScanner::cancelScan() {
    finish(std::nullopt, std::nullopt);
}

// Runs on the camera queue. Builds the camera and connects its handlers, then returns to the main
// thread with either a message or the go-ahead for startPreview.
void CameraScanner::configure() {
    capture = makeCamera();
    DesktopCamera::Handlers handlers;
    // Frames that arrive while the queue is still scanning replace each other.
    handlers.frame = [queue = captureQueue.get(), weak = weak_from_this(),
                      inbox = std::make_shared<NewestFrame>()](TrackFrame::Image image) {
        // The posted work takes whatever the inbox holds when it runs, which can be a newer image
        // than the one that caused the post.
        if (inbox->offer(std::move(image))) {
            queue->post([weak, inbox] {
                if (auto self = weak.lock()) {
                    self->captureOutput(inbox->take());
                }
            });
        }
    };
    handlers.runtimeError = [weak = weak_from_this()](DesktopCamera::Failure failure) {
        SerialQueue::main().post([weak, failure] {
            if (auto self = weak.lock()) {
                self->runtimeError(failure);
            }
        });
    };
    if (const auto failure = capture->configure(std::move(handlers))) {
        // With capture empty, the stop that finish posts finds nothing to do.
        capture.reset();
        if (failure->kind == DesktopCamera::Failure::Kind::noDevice) {
            qCCritical(pairingCamera) << "No video camera detected";
            onMain([](CameraScanner& self) {
                self.finish(std::nullopt,
                            QStringLiteral("没有检测到摄像头。可连接摄像头，或导入投屏码截图。"));
            });
            return;
        }
        qCCritical(pairingCamera, "Camera configuration failed: %s %ld",
                   qUtf8Printable(failure->domain), failure->code);
        onMain([](CameraScanner& self) {
            self.finish(std::nullopt,
                        QStringLiteral("无法启动摄像头。请重试扫码，或导入投屏码截图。"));
        });
        return;
    }
    qCInfo(pairingCamera, "Camera configured, built-in: %s", capture->builtIn() ? "true" : "false");
    // The scan may have been cancelled during configuration, and startPreview checks that on the
    // main thread.
    onMain([](CameraScanner& self) { self.startPreview(); });
}

void CameraScanner::startPreview() {
    if (!active) {
        return;
    }
    // finish posts its stop from the main thread as well, so on the serial queue a stop cannot
    // overtake this start.
    captureQueue->post([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->capture) {
            return;
        }
        if (const auto failure = self->capture->start()) {
            self->onMain([failure = *failure](CameraScanner& self) { self.runtimeError(failure); });
        }
    });
    // The timer is not cancelled; when it fires, it does nothing if the scan has ended or a frame
    // has come.
    SerialQueue::main().postAfter(frameDeadline, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (self && self->active && !self->receivedFrame) {
            qCCritical(pairingCamera) << "No camera frames received";
            self->finish(std::nullopt,
                         QStringLiteral("摄像头没有传来画面。请重试扫码，或导入投屏码截图。"));
        }
    });
}

// Runs on the camera queue for each image taken from the inbox: passes it to the preview, then
// looks for a code if enough time has gone by since the last scan.
void CameraScanner::captureOutput(const TrackFrame::Image& image) {
    if (!image) {
        return;
    }
    // Comes before the interval check, so the preview is not slowed to the scan rate.
    showPicture(image);
    const double now = Uptime::seconds();
    // An empty lastScanTime marks the first frame, which is scanned at once and satisfies the
    // frame deadline. Later, after a scan at 10.00, a frame at 10.10 is skipped and one at 10.20
    // is scanned.
    if (!lastScanTime) {
        qCInfo(pairingCamera) << "Camera frames received";
        onMain([](CameraScanner& self) { self.receivedFrame = true; });
    } else if (now - *lastScanTime < scanInterval) {
        return;
    }
    // Set before decoding, so the interval runs from the start of one scan to the start of the
    // next.
    lastScanTime = now;

    const AVFrame& frame = *image;
    // Plane 0 of every camera frame is the full-size luma.
    const auto recognized = ProjectionCode::recognize(
        ProjectionCode::readPayloads(frame.data[0], frame.width, frame.height, frame.linesize[0]));
    if (!recognized) {
        return;
    }
    if (const auto* pairing = std::get_if<Pairing>(&recognized->value)) {
        qCInfo(pairingCamera) << "A compatible QR code was recognized";
        // The pairing is copied because recognized is gone when the main thread gets to it. Later
        // frames may find the code again before the camera stops; finish ignores the repeats.
        onMain([pairing = *pairing](CameraScanner& self) { self.finish(pairing, std::nullopt); });
        return;
    }
    if (reportedWebCode) {
        return;
    }
    // A web code only changes the guide text, once, and scanning goes on so that a pairing code
    // shown next is still found.
    reportedWebCode = true;
    qCInfo(pairingCamera) << "A Safari web QR code was recognized";
    onMain([](CameraScanner& self) {
        if (self.active && self.guide) {
            self.guide->setText(localized(QStringLiteral(
                "这是 Safari 的投屏码。在手机上结束网页投屏，再点「显示投屏码」。")));
        }
    });
}

void CameraScanner::showPicture(const TrackFrame::Image& image) {
    // Only the newest picture travels; while one waits for the main thread the others are not
    // converted.
    if (picturePending.exchange(true)) {
        return;
    }
    // A 1280 × 720 frame becomes 460 × 258. The conversion is done on the camera queue, and the
    // main thread gets a finished picture.
    const QSize size = QSize(image->width, image->height).scaled(previewSize, Qt::KeepAspectRatio);
    QImage picture = CameraImage::toImage(*image, size);
    onMain([picture = std::move(picture)](CameraScanner& self) {
        // Cleared even when the picture is not shown; otherwise no further picture would be
        // converted.
        self.picturePending = false;
        if (self.active && self.preview) {
            self.preview->show(picture);
        }
    });
}

void CameraScanner::runtimeError(const DesktopCamera::Failure& failure) {
    // finish checks this too; checking here also keeps errors after the end of a scan out of the
    // log.
    if (!active) {
        return;
    }
    qCCritical(pairingCamera, "Camera runtime error: %s %ld", qUtf8Printable(failure.domain),
               failure.code);
    finish(std::nullopt, QStringLiteral("摄像头连接中断。请重试扫码，或导入投屏码截图。"));
}

// Ends the scan on the main thread; only the first call has an effect. A pairing means success, a
// message means failure, and neither means the user cancelled.
void CameraScanner::finish(std::optional<Pairing> pairing, std::optional<QString> message) {
    if (!active) {
        return;
    }
    // Cleared before the sheet and the completion are touched, so a call that leads back here
    // returns at once.
    active = false;
    // Forgotten here, on the main thread, so that no other thread reads it afterwards.
    if (const QPointer<QDialog> sheet = std::exchange(panel_, nullptr)) {
        sheet->hide();
        sheet->deleteLater();
    }
    // Only stops the camera; the object itself stays until the destructor resets it.
    captureQueue->post([weak = weak_from_this()] {
        if (auto self = weak.lock(); self && self->capture) {
            self->capture->stop();
        }
    });
    // Taken out of the member before the call, so it runs at most once and whatever it captured is
    // released when this block ends.
    if (auto done = std::exchange(completion, nullptr)) {
        done(std::move(pairing), std::move(message));
    }
}
