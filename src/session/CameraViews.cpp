/*
 * Manages two camera views that exclude each other, and builds the picture shown from the glasses
 * frame and whichever camera is on. tick() lets the cameras advance and asks the session for a
 * refresh when something visible changed. The refresh comes back as composed(), which stores the
 * cameras' state, and composite(), which builds the picture. touchArea() repeats the geometry of
 * the composition so that touches land on the drawn screen. Camera callbacks lock the session
 * first, because they hold only a raw pointer to this object.
 */
#include "session/CameraViews.h"

#include "compose/CameraComposition.h"
#include "compose/PreviewComposition.h"
#include "immersive/ImmersiveCamera.h"
#include "platform/HostThermal.h"
#include "platform/Uptime.h"
#include "preview/CapturePreview.h"
#include "render/GLPreviewRenderer.h"
#include "services/ProjectionLanguage.h"
#include "session/ShutdownGate.h"

namespace {

const QString opening = QStringLiteral("正在打开电脑摄像头…");
const QString faceThePicture = QStringLiteral("请让佩戴者面向摄像头");
// Without a camera picture for this long the third-person view closes.
constexpr double pictureDeadline = 12;
// Grace before asking the wearer to face the camera.
constexpr double faceGrace = 0.75;

// Zero opacity counts as no face: the overlay is then invisible, so touches and notices treat it
// as gone.
bool faceShown(const std::optional<ThirdPersonCamera::Scene>& scene) {
    return scene && scene->face && scene->opacity > 0;
}

QSizeF pixelSize(const TrackFrame::Image& image) {
    return {static_cast<double>(image->width), static_cast<double>(image->height)};
}

} // namespace

CameraViews::CameraViews(Host made) : host(std::move(made)) {}

CameraViews::~CameraViews() = default;

void CameraViews::makeImmersiveCamera(const QString& adb, const QString& target,
                                      const QString& server, bool diagnostics) {
    immersiveCamera = ImmersiveCamera::create(
        adb, target, server, diagnostics, [] { return HostThermal::current(); },
        [owner = host.owner, this] {
            auto alive = owner.lock();
            return alive && host.view.renderer().keyingAvailable();
        },
        [owner = host.owner, this](std::optional<QString> message) {
            if (auto alive = owner.lock()) {
                immersiveChanged(message);
            }
        },
        [owner = host.owner, this](const QString& line) {
            if (auto alive = owner.lock()) {
                host.log(line);
            }
        });
}

void CameraViews::immersiveChanged(const std::optional<QString>& message) {
    // A change without a message needs nothing here; tick() notices new pictures and poses by
    // itself.
    if (!message || stopped) {
        return;
    }
    host.releaseTouch();
    host.notice(*message);
    host.refresh();
}

void CameraViews::setFirstPerson(bool on) {
    if (!immersiveCamera || stopped) {
        return;
    }
    if (on) {
        // The desktop camera goes first, since mode() and composite() give the third-person view
        // precedence and would hide this one.
        stopThirdPerson();
        immersiveCamera->start();
    } else if (immersiveCamera->isRequested()) {
        immersiveCamera->stop();
    }
    host.refresh();
}

void CameraViews::toggleFirstPerson() {
    if (!immersiveCamera) {
        return;
    }
    host.releaseTouch();
    if (immersiveCamera->isRequested()) {
        setFirstPerson(false);
        host.notice(QString());
    } else {
        // Its progress and problems come back as notices.
        setFirstPerson(true);
    }
    host.refresh();
}

void CameraViews::setThirdPerson(bool on) {
    // Asking for the state already in place does nothing, so a running camera is not opened twice.
    if (stopped || on == (thirdPerson != nullptr)) {
        return;
    }
    if (!on) {
        stopThirdPerson();
        host.notice(QString());
        host.refresh();
        return;
    }
    host.releaseTouch();
    if (immersiveCamera && immersiveCamera->isRequested()) {
        immersiveCamera->stop();
    }
    thirdPerson = ThirdPersonCamera::create(
        [owner = host.owner, this](QString message) {
            if (auto alive = owner.lock()) {
                stopThirdPerson();
                host.notice(message);
                host.refresh();
            }
        },
        desktopCamera);
    // Both the picture deadline and the grace before the face prompt count from this moment.
    thirdStart = Uptime::seconds();
    host.notice(opening);
    thirdPerson->start();
    host.refresh();
}

void CameraViews::toggleThirdPerson() {
    setThirdPerson(thirdPerson == nullptr);
}

PreviewViewMode CameraViews::mode() const {
    if (thirdPerson) {
        return {PreviewViewMode::thirdPerson, !thirdScene};
    }
    if (!immersiveCamera || !immersiveCamera->isRequested()) {
        return {};
    }
    const std::optional<TrackFrame>& shown = host.shown();
    // The view counts as starting while the camera has no background for the shown frame at this
    // moment, so it can return to starting later.
    const bool showing = shown && immersiveCamera->background(*shown, Uptime::nanoseconds());
    return {PreviewViewMode::immersive, !showing};
}

void CameraViews::tick(std::uint64_t now) {
    if (immersiveCamera) {
        immersiveCamera->tick(now, host.view.showing());
        const auto& latest = immersiveCamera->latest();
        const std::optional<std::int64_t> pts = latest ? std::optional(latest->pts) : std::nullopt;
        // composed() stores both values at each refresh, so an unchanged camera costs no new
        // picture. Before the first composition the stored revision is empty and differs from any
        // number, which asks for a refresh.
        if (pts != composedCameraPTS || immersiveCamera->poseRevision() != composedPoseRevision) {
            host.refresh();
        }
    }
    thirdPersonUpkeep();
}

void CameraViews::composed() {
    const auto& latest = immersiveCamera ? immersiveCamera->latest() : std::nullopt;
    composedCameraPTS = latest ? std::optional(latest->pts) : std::nullopt;
    composedPoseRevision =
        immersiveCamera ? std::optional(immersiveCamera->poseRevision()) : std::nullopt;
}

void CameraViews::stop() {
    // Set first, so that immersiveChanged() ignores a message arriving from the closing camera.
    stopped = true;
    if (immersiveCamera) {
        host.shutdown.enter();
        // The completion keeps the camera alive until its track has stopped.
        immersiveCamera->stop([hold = host.owner.lock(), &gate = host.shutdown,
                               camera = immersiveCamera] { gate.leave(); });
        immersiveCamera.reset();
    }
    stopThirdPerson();
}

void CameraViews::stopThirdPerson() {
    if (thirdPerson) {
        thirdPerson->stop();
        thirdPerson.reset();
    }
    // Without a scene, composite() and touchArea() leave the third-person layout at once.
    thirdScene.reset();
    host.releaseTouch();
}

void CameraViews::closeThirdPerson() {
    stopThirdPerson();
    host.notice(QStringLiteral("已关闭电脑摄像头"));
    host.refresh();
}

void CameraViews::thirdPersonUpkeep() {
    if (!thirdPerson) {
        return;
    }
    const double t = Uptime::seconds();
    std::optional<ThirdPersonCamera::Scene> scene = thirdPerson->scene(t);
    // Taken before thirdScene is replaced below, so that a face lost since the last tick can be
    // told from one not seen yet.
    const bool wasShown = faceShown(thirdScene);
    if (!host.view.showing()) {
        closeThirdPerson();
        return;
    }
    const QString notice = host.view.noticeText();
    if (!scene) {
        if (t - thirdStart > pictureDeadline) {
            closeThirdPerson();
            return;
        }
        if (wasShown) {
            host.releaseTouch();
        }
    } else if (faceShown(scene)) {
        // Only this view's own two notices are cleared; any other text on the line stays. The
        // comparison uses the localized wording, not the constants themselves.
        if (notice == localized(opening) || notice == localized(faceThePicture)) {
            host.notice(QString());
        }
    } else {
        if (t - thirdStart > faceGrace) {
            // The prompt replaces the opening notice, or fills an empty line once a face is lost;
            // another message is left alone.
            if (notice == localized(opening) || (wasShown && notice.isEmpty())) {
                host.notice(faceThePicture);
            }
        }
        if (wasShown) {
            host.releaseTouch();
        }
    }
    // An equal scene needs no refresh, which spares composing the same picture at each tick.
    if (scene == thirdScene) {
        return;
    }
    thirdScene = std::move(scene);
    host.refresh();
}

CompositionRecipe CameraViews::composite(const TrackFrame& frame, QRect rect,
                                         bool screenPreview) const {
    // Third person wins, then first person, then the plain screen, which needs no camera and so
    // always yields a recipe.
    std::optional<CompositionRecipe> recipe = thirdPersonPicture(frame, rect);
    if (!recipe) {
        recipe = firstPerson(frame, rect);
    }
    if (!recipe) {
        recipe =
            PreviewComposition::screen(frame.image, rect.size(), host.displayMode(), screenPreview);
    }
    recipe->arrival = frame.received;
    return *std::move(recipe);
}

std::optional<CompositionRecipe> CameraViews::firstPerson(const TrackFrame& frame,
                                                          QRect rect) const {
    if (!immersiveCamera || !host.view.renderer().keyingAvailable()) {
        return std::nullopt;
    }
    const auto layer = immersiveCamera->pictureLayer(frame, Uptime::nanoseconds());
    if (!layer) {
        return std::nullopt;
    }
    return CameraComposition::firstPerson(frame.image, *layer, rect.size(), host.displayMode());
}

std::optional<CompositionRecipe> CameraViews::thirdPersonPicture(const TrackFrame& frame,
                                                                 QRect rect) const {
    if (!thirdScene || !host.view.renderer().keyingAvailable()) {
        return std::nullopt;
    }
    const QRectF output(QPointF(0, 0), QSizeF(rect.size()));
    // touchArea() must compute this rectangle and the overlay in the same way, or touches miss the
    // drawn screen.
    const QRectF cameraRect =
        PreviewComposition::imageRect(pixelSize(thirdScene->image), output, true);
    CompositionRecipe::Layer camera;
    camera.image = thirdScene->image;
    return CameraComposition::composite(
        frame.image, std::move(camera), cameraRect,
        thirdScene->overlay(pixelSize(frame.image), cameraRect, output), rect.size(),
        host.displayMode(), thirdScene->opacity);
}

QSizeF CameraViews::exportSize(const TrackFrame& frame) const {
    // In the third-person view the camera picture sets the export size; otherwise the glasses
    // frame keeps its own pixel size.
    if (thirdScene) {
        return croppedExportSize(QSizeF(thirdScene->image->width, thirdScene->image->height));
    }
    return {static_cast<double>(frame.image->width), static_cast<double>(frame.image->height)};
}

QSizeF CameraViews::croppedExportSize(QSizeF size) const {
    return PreviewComposition::croppedExportSize(size, host.view.drawableSize());
}

std::optional<QRectF> CameraViews::touchArea(QSize screen, QSize drawable) const {
    const QRectF output(QPointF(0, 0), QSizeF(drawable));
    if (!thirdScene) {
        return PreviewComposition::imageRect(QSizeF(screen), output, false);
    }
    const QRectF cameraRect =
        PreviewComposition::imageRect(pixelSize(thirdScene->image), output, true);
    // Without an overlay the screen is not drawn and nothing can be touched. In a drawable 1000
    // high, an overlay at y 100 with height 200 has bottom() 300, so its upper edge lies at 700 in
    // touch coordinates.
    const auto overlay = thirdScene->overlay(QSizeF(screen), cameraRect, output);
    if (!overlay) {
        return std::nullopt;
    }
    // The composition counts y up from the bottom; touches count down from the top.
    return QRectF(overlay->x(), drawable.height() - overlay->bottom(), overlay->width(),
                  overlay->height());
}
