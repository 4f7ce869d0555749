#pragma once

#include "camera/DesktopCamera.h"
#include "compose/CompositionRecipe.h"
#include "media/GlassesDisplayMode.h"
#include "preview/PreviewViewMode.h"
#include "thirdperson/ThirdPersonCamera.h"

#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class CapturePreview;
class ImmersiveCamera;
class ShutdownGate;

// The session's camera views and the picture it shows: the first-person view's glasses camera,
// the third-person view's desktop camera with its face tracking, which view is on, and the
// composition of the shown frame for the window, screenshots and recordings. Main thread.
class CameraViews {
public:
    // What the views take from their session.
    struct Host {
        // Keeps everything here alive: deferred steps hold it weakly, stopping ones strongly.
        std::weak_ptr<const void> owner;
        CapturePreview& view;
        ShutdownGate& shutdown;
        // The frame shown, if any, and the glasses' display mode.
        std::function<const std::optional<TrackFrame>&()> shown;
        std::function<GlassesDisplayMode()> displayMode;
        std::function<void(const QString&)> log;
        std::function<void(const QString&)> notice;
        // The picture must be composed again.
        std::function<void()> refresh;
        // A touch that is down must be let go: what it touched moves or goes.
        std::function<void()> releaseTouch;
    };

    explicit CameraViews(Host host);
    ~CameraViews();
    CameraViews(const CameraViews&) = delete;
    CameraViews& operator=(const CameraViews&) = delete;

    // Once, at the session's start: the glasses camera of the first-person view.
    void makeImmersiveCamera(const QString& adb, const QString& target, const QString& server,
                             bool diagnostics);
    bool firstPersonAvailable() const { return immersiveCamera != nullptr; }
    // Asks for the first-person view, or leaves it for the screen view.
    void setFirstPerson(bool on);
    // Opens the desktop camera for the third-person view, or closes it for the screen view.
    void setThirdPerson(bool on);
    // The dock's view buttons.
    void toggleFirstPerson();
    void toggleThirdPerson();
    PreviewViewMode mode() const;
    // The display tick: each camera's upkeep, and a refresh when a camera's picture changed.
    void tick(std::uint64_t now);
    // The picture shown was composed with the cameras as they are now.
    void composed();
    // Ends both cameras; the glasses camera's track is waited for by `shutdown`.
    void stop();

    // The picture of `frame` covering `rect`; `screenPreview` only for the window.
    CompositionRecipe composite(const TrackFrame& frame, QRect rect, bool screenPreview) const;
    // Pixel sizes of screenshots and recordings.
    QSizeF exportSize(const TrackFrame& frame) const;
    QSizeF croppedExportSize(QSizeF size) const;
    // Where the glasses' screen of size `screen` is drawn in a drawable of size `drawable`, in
    // pixels with y down, for touches; none while the HUD is hidden.
    std::optional<QRectF> touchArea(QSize screen, QSize drawable) const;

    // The camera the third-person view opens; tests give it theirs.
    DesktopCamera::Factory desktopCamera = DesktopCamera::system;

private:
    void immersiveChanged(const std::optional<QString>& message);
    void stopThirdPerson();
    void closeThirdPerson();
    void thirdPersonUpkeep();
    std::optional<CompositionRecipe> firstPerson(const TrackFrame& frame, QRect rect) const;
    std::optional<CompositionRecipe> thirdPersonPicture(const TrackFrame& frame, QRect rect) const;

    Host host;
    bool stopped = false;
    std::shared_ptr<ImmersiveCamera> immersiveCamera;
    std::shared_ptr<ThirdPersonCamera> thirdPerson;
    // The last scene shown, and when the view was opened (uptime seconds).
    std::optional<ThirdPersonCamera::Scene> thirdScene;
    double thirdStart = 0;
    // What the immersive camera looked like at the last composition.
    std::optional<std::int64_t> composedCameraPTS;
    std::optional<std::uint64_t> composedPoseRevision;
};
