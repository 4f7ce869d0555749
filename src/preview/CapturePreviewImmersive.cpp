// CapturePreview's first-person view: the immersive camera it owns, the view mode it presents,
// and the composite of the camera picture under the keyed HUD.
#include "preview/CapturePreview.h"

#include "compose/CameraComposition.h"
#include "immersive/ImmersiveCamera.h"
#include "platform/HostThermal.h"
#include "platform/SerialQueue.h"
#include "platform/Uptime.h"
#include "preview/PreviewWindow.h"
#include "render/GLPreviewRenderer.h"
#include "services/ProjectionLanguage.h"
#include "ui/PreviewDockButton.h"

#include <QLabel>

// The callbacks hold only a weak pointer, because the preview owns the camera and a strong one
// would keep both alive for good. Once the preview is gone, keying reads as unavailable and
// messages and log lines are dropped. Call this only when a shared_ptr already owns the preview,
// since weak_from_this() is empty before that.
void CapturePreview::makeImmersiveCamera(const QString& adb, const QString& target,
                                         const QString& server) {
    const std::weak_ptr<CapturePreview> weak = weak_from_this();
    immersiveCamera = ImmersiveCamera::create(
        adb, target, server, log != nullptr, [] { return HostThermal::current(); },
        [weak] {
            auto self = weak.lock();
            return self && self->renderer_->keyingAvailable();
        },
        [weak](std::optional<QString> message) {
            if (auto self = weak.lock()) {
                self->immersiveChanged(message);
            }
        },
        [weak](const QString& line) {
            if (auto self = weak.lock()) {
                self->record(line);
            }
        });
}

// An absent message means there is nothing to tell and leaves notice and picture alone; an empty
// string still counts as a message and blanks the notice line.
void CapturePreview::immersiveChanged(const std::optional<QString>& message) {
    if (!message || stopped) {
        return;
    }
    releaseActiveTouch();
    postNotice(*message);
    refreshPreview();
}

void CapturePreview::setFirstPerson(bool on) {
    if (!immersiveCamera || stopped) {
        return;
    }
    if (on) {
        // The third-person view goes first: viewMode() tests it before the immersive camera, so
        // one left open would hide this view.
        stopThirdPerson();
        immersiveCamera->start();
    } else if (immersiveCamera->isRequested()) {
        immersiveCamera->stop();
    }
    refreshPreview();
}

void CapturePreview::immersiveUpkeep(std::uint64_t now) {
    if (!immersiveCamera) {
        return;
    }
    immersiveCamera->tick(now, window_->isVisible() && !window_->isMinimized());
    const auto& latest = immersiveCamera->latest();
    const std::optional<std::int64_t> pts = latest ? std::optional(latest->pts) : std::nullopt;
    // Redraws only when the camera picture or the pose differs from what rememberCamera() stored.
    // An empty remembered revision differs from every number, even 0, so a new camera gets a
    // refresh before anything was remembered.
    if (pts != renderedCameraPTS || immersiveCamera->poseRevision() != renderedPoseRevision) {
        refreshPreview();
    }
}

// Without a camera both values become empty, so the next camera's first revision counts as a
// change in immersiveUpkeep().
void CapturePreview::rememberCamera() {
    const auto& latest = immersiveCamera ? immersiveCamera->latest() : std::nullopt;
    renderedCameraPTS = latest ? std::optional(latest->pts) : std::nullopt;
    renderedPoseRevision =
        immersiveCamera ? std::optional(immersiveCamera->poseRevision()) : std::nullopt;
}

void CapturePreview::stopImmersiveCamera() {
    if (!immersiveCamera) {
        return;
    }
    // Counted before stop(), so that a completion that runs at once finds its shutdown already
    // entered.
    shutdown += 1;
    // The completion keeps the camera alive until its track has stopped.
    immersiveCamera->stop(
        [self = shared_from_this(), camera = immersiveCamera] { self->leaveShutdown(); });
    // Dropping the member now makes a second call return at the guard, so one camera cannot be
    // counted twice. The completion's strong references hold both preview and camera until it has
    // run.
    immersiveCamera.reset();
}

// Third person wins over immersive, and the plain screen is what remains. The second value says
// the view is still starting: no scene yet for third person, no camera background for the
// displayed frame at this moment for immersive. It is worked out afresh on each call, so an
// immersive view can fall back to starting.
CapturePreview::ViewMode CapturePreview::viewMode() const {
    if (thirdPerson) {
        return {ViewMode::thirdPerson, !thirdScene};
    }
    if (!immersiveCamera || !immersiveCamera->isRequested()) {
        return {};
    }
    const bool showing =
        displayed && immersiveCamera->background(*displayed, Uptime::nanoseconds());
    return {ViewMode::immersive, !showing};
}

void CapturePreview::updateViewModePresentation() {
    const ViewMode mode = viewMode();
    // A click flips a view button at once; it shows the view that is on, whatever came of it.
    immersiveButton->setOn(mode.kind == ViewMode::immersive);
    thirdPersonButton->setOn(mode.kind == ViewMode::thirdPerson);
    if (presentedViewMode == mode) {
        return;
    }
    // Stored before presenting, and reached only on a change, so label and log are written once
    // per transition, as in "view_mode mode=immersive starting=1".
    presentedViewMode = mode;
    presentViewMode(mode);
    const QString text = mode.kind == ViewMode::immersive
                             ? (mode.starting ? QStringLiteral("第一人称视角 · 正在打开眼镜相机")
                                              : QStringLiteral("第一人称视角 · 眼镜相机"))
                         : mode.kind == ViewMode::thirdPerson
                             ? (mode.starting ? QStringLiteral("第三人称视角 · 启动中")
                                              : QStringLiteral("第三人称视角 · 电脑摄像头"))
                             : QStringLiteral("眼镜画面 · 投屏中");
    statusLabel->setText(localized(text));
    const QString name = mode.kind == ViewMode::immersive     ? QStringLiteral("immersive")
                         : mode.kind == ViewMode::thirdPerson ? QStringLiteral("third_person")
                                                              : QStringLiteral("screen");
    record(QStringLiteral("view_mode mode=") + name + QStringLiteral(" starting=") +
           (mode.starting ? QStringLiteral("1") : QStringLiteral("0")));
}

std::optional<CompositionRecipe> CapturePreview::firstPerson(const TrackFrame& frame,
                                                             QRect rect) const {
    // Without a camera or keying there is no first-person recipe, and the caller has to draw
    // something else.
    if (!immersiveCamera || !renderer_->keyingAvailable()) {
        return std::nullopt;
    }
    return CameraComposition::firstPerson(*immersiveCamera, frame, rect.size(), displayMode,
                                          Uptime::nanoseconds());
}
