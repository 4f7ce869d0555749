#pragma once

#include "camera/DesktopCamera.h"
#include "media/TrackFrame.h"

#include <QRectF>
#include <QSizeF>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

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
    // The camera picture with the smoothed face (normalized, origin at the bottom left) and the
    // HUD's opacity.
    struct Scene {
        TrackFrame::Image image;
        double received = 0;
        std::optional<QRectF> face;
        double opacity = 0;

        // Where the HUD of `hudSize` goes when the picture is drawn into `imageRect` and
        // `visibleRect` is what shows: about twice the face's width, a little above its centre,
        // kept inside the visible rectangle; none while the face is not shown.
        std::optional<QRectF> overlay(QSizeF hudSize, const QRectF& imageRect,
                                      const QRectF& visibleRect) const;
        // Same frame, same face and same opacity: nothing to redraw.
        bool operator==(const Scene& other) const;
    };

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
    struct Counts {
        std::uint64_t detections = 0;
        std::uint64_t found = 0;
    };
    Counts counts() const;

    // The face to follow among `boxes`: the largest without a previous face, else the nearest
    // one close enough to it; none when the face was lost.
    static std::optional<QRectF> chooseFace(const std::vector<QRectF>& boxes,
                                            const std::optional<QRectF>& previous);
    // `box` eased from `prior` over `elapsed` seconds; large moves follow quickly.
    static QRectF smooth(const QRectF& box, const std::optional<QRectF>& prior, double elapsed);

private:
    void configure();
    void receive(TrackFrame::Image image);
    void detect(const TrackFrame::Image& image, double time, const std::optional<QRectF>& near);
    // Under `lock`: the face a detection at `time` follows; none once it is 0.65 s old.
    std::optional<QRectF> previous(double time) const;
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
    std::optional<QRectF> face;
    double faceTime = 0;
    bool detecting = false;
    double nextAnalysis = 0;
    Counts tally;
};
