#pragma once

#include "camera/DesktopCamera.h"
#include "media/TrackFrame.h"
#include "thirdperson/FaceTracking.h"
#include "thirdperson/ThirdPersonScene.h"

#include <QRectF>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class FaceDetector;
class SerialQueue;

// The third-person view's camera: runs the desktop camera, keeps its newest frame, finds the
// wearer's face at most 20 times a second and smooths it, and hands the session a scene.
//
// Data path: camera delivery thread → capture queue ("third-camera": newest frame under `lock`)
// → tracking queue ("third-tracking": one detection at a time, published under `lock`) → the
// session's tick asks for `scene` on the main thread.
class ThirdPersonCamera : public std::enable_shared_from_this<ThirdPersonCamera> {
    struct Passkey {};

public:
    using Scene = ThirdPersonScene;
    using Counts = FaceTracking::Counts;

    // `failure` is called on the main thread, at most once and never after `stop`.
    static std::shared_ptr<ThirdPersonCamera>
    create(std::function<void(QString)> failure,
           DesktopCamera::Factory makeCamera = DesktopCamera::system);
    ThirdPersonCamera(Passkey, std::function<void(QString)> failure,
                      DesktopCamera::Factory makeCamera);
    ~ThirdPersonCamera();
    ThirdPersonCamera(const ThirdPersonCamera&) = delete;
    ThirdPersonCamera& operator=(const ThirdPersonCamera&) = delete;

    void start();
    void stop();
    // Main thread; `now` in uptime seconds. None without a frame newer than 0.7 s.
    std::optional<Scene> scene(double now) const;

    // Detections run so far, and how many of them found the face to follow.
    Counts counts() const;

private:
    void configure();
    void receive(TrackFrame::Image image);
    void detect(const TrackFrame::Image& image, double time, const std::optional<QRectF>& near);
    void fail(const QString& message);

    const std::function<void(QString)> failure;
    const DesktopCamera::Factory makeCamera;
    std::unique_ptr<SerialQueue> captureQueue;
    std::unique_ptr<SerialQueue> visionQueue;
    // Capture queue only.
    std::unique_ptr<DesktopCamera> session;
    // Tracking queue only.
    std::unique_ptr<FaceDetector> detector;

    mutable std::mutex lock;
    // Guarded by `lock`.
    bool closed = false;
    TrackFrame::Image frame;
    double frameTime = 0;
    FaceTracking tracking;
};
