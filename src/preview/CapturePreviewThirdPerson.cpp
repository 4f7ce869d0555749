// CapturePreview's third-person view: the desktop camera it opens and closes, the upkeep of each
// tick (scene, notices, time-out), and the camera picture with the keyed HUD beside the face.
#include "preview/CapturePreview.h"

#include "compose/CameraComposition.h"
#include "compose/PreviewComposition.h"
#include "immersive/ImmersiveCamera.h"
#include "platform/Uptime.h"
#include "preview/PreviewWindow.h"
#include "render/GLPreviewRenderer.h"
#include "services/ProjectionLanguage.h"

#include <QLabel>

namespace {

// These two texts also serve as state: thirdPersonUpkeep() compares the notice line with their
// localized form to tell whether its own message is still up. Post and compare through the same
// constant.
const QString opening = QStringLiteral("正在打开电脑摄像头…");
const QString faceThePicture = QStringLiteral("请让佩戴者面向摄像头");
// Without a camera picture for this long the view closes.
constexpr double pictureDeadline = 12;
// Grace before asking the wearer to face the camera.
constexpr double faceGrace = 0.75;

// A face at opacity 0 counts as not shown, because the HUD beside it is invisible and cannot be
// touched.
bool faceShown(const std::optional<ThirdPersonCamera::Scene>& scene) {
    return scene && scene->face && scene->opacity > 0;
}

QSizeF pixelSize(const TrackFrame::Image& image) {
    return {static_cast<double>(image->width), static_cast<double>(image->height)};
}

} // namespace

void CapturePreview::setThirdPerson(bool on) {
    // Asking for the state already in force does nothing, so the camera is not opened twice and
    // the notice is not blanked.
    if (stopped || on == (thirdPerson != nullptr)) {
        return;
    }
    if (!on) {
        stopThirdPerson();
        postNotice(QString());
        refreshPreview();
        return;
    }
    // Lifted while the old layout still holds, as the HUD is about to move from under the pointer.
    releaseActiveTouch();
    if (immersiveCamera && immersiveCamera->isRequested()) {
        immersiveCamera->stop();
    }
    thirdPerson = ThirdPersonCamera::create(
        [weak = weak_from_this()](QString message) {
            if (auto self = weak.lock()) {
                self->stopThirdPerson();
                self->postNotice(message);
                self->refreshPreview();
            }
        },
        desktopCamera);
    // Clock and opening notice are set before start(), so a message the camera reports from then
    // on replaces the notice instead of being overwritten by it.
    thirdStart = Uptime::seconds();
    postNotice(opening);
    thirdPerson->start();
    refreshPreview();
}

// Works without an open camera too, as when setFirstPerson() calls it: the scene is still cleared
// and a held touch lifted. It leaves notice and redraw to the caller.
void CapturePreview::stopThirdPerson() {
    if (thirdPerson) {
        thirdPerson->stop();
        thirdPerson.reset();
    }
    thirdScene.reset();
    releaseActiveTouch();
}

void CapturePreview::closeThirdPerson() {
    stopThirdPerson();
    postNotice(QStringLiteral("已关闭电脑摄像头"));
    refreshPreview();
}

void CapturePreview::thirdPersonUpkeep() {
    if (!thirdPerson) {
        return;
    }
    const double t = Uptime::seconds();
    std::optional<ThirdPersonCamera::Scene> scene = thirdPerson->scene(t);
    // thirdScene still holds the previous tick's scene here and is replaced only at the end, so
    // wasShown against the new scene reveals a face that has just gone.
    const bool wasShown = faceShown(thirdScene);
    if (!window_->isVisible() || window_->isMinimized()) {
        closeThirdPerson();
        return;
    }
    const QString notice = noticeText();
    if (!scene) {
        if (t - thirdStart > pictureDeadline) {
            closeThirdPerson();
            return;
        }
        if (wasShown) {
            releaseActiveTouch();
        }
    } else if (faceShown(scene)) {
        // Clears only the two prompts of this view; any other message stays until it expires.
        if (notice == localized(opening) || notice == localized(faceThePicture)) {
            postNotice(QString());
        }
    } else {
        if (t - thirdStart > faceGrace) {
            // Asks once the grace is over, at 0.8 s but not at 0.5 s, and only in place of the
            // opening text or on an empty line just after the face was lost. Other messages are
            // thus not overwritten, and the request is not posted again each tick.
            if (notice == localized(opening) || (wasShown && notice.isEmpty())) {
                postNotice(faceThePicture);
            }
        }
        if (wasShown) {
            releaseActiveTouch();
        }
    }
    // An unchanged scene, or still none, costs no redraw.
    if (scene == thirdScene) {
        return;
    }
    thirdScene = std::move(scene);
    refreshPreview();
}

std::optional<CompositionRecipe> CapturePreview::thirdPersonPicture(const TrackFrame& frame,
                                                                    QRect rect) const {
    if (!thirdScene || !renderer_->keyingAvailable()) {
        return std::nullopt;
    }
    const QRectF output(QPointF(0, 0), QSizeF(rect.size()));
    // The camera picture is placed first because the overlay's position is worked out from that
    // rectangle.
    const QRectF cameraRect =
        PreviewComposition::imageRect(pixelSize(thirdScene->image), output, true);
    CompositionRecipe::Layer camera;
    camera.image = thirdScene->image;
    return CameraComposition::composite(
        frame.image, std::move(camera), cameraRect,
        thirdScene->overlay(pixelSize(frame.image), cameraRect, output), rect.size(), displayMode,
        thirdScene->opacity);
}

// Needs thirdScene to be set, as handleTouch() checks. It repeats the geometry of
// thirdPersonPicture() at the drawable's size, so touches land where the HUD is drawn; change both
// together. In a drawable 600 high, an overlay with y = 100 and height 200 has bottom() 300, so
// for touches it spans 300 to 500.
std::optional<QRectF> CapturePreview::thirdPersonHud(QSize screen, QSize drawable) const {
    const QRectF output(QPointF(0, 0), QSizeF(drawable));
    const QRectF cameraRect =
        PreviewComposition::imageRect(pixelSize(thirdScene->image), output, true);
    const auto overlay = thirdScene->overlay(QSizeF(screen), cameraRect, output);
    if (!overlay) {
        return std::nullopt;
    }
    // The composition counts y up from the bottom; touches count down from the top.
    return QRectF(overlay->x(), drawable.height() - overlay->bottom(), overlay->width(),
                  overlay->height());
}
