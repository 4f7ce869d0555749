#pragma once

#include "camera/DesktopCamera.h"

#include <QImage>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// The tests' camera: the owner under test gets cameras from `factory`, and the test pushes real
// pictures through them, or makes configuration, start or the running camera fail.
class CameraFeed {
public:
    CameraFeed();
    ~CameraFeed();
    CameraFeed(const CameraFeed&) = delete;
    CameraFeed& operator=(const CameraFeed&) = delete;

    DesktopCamera::Factory factory();
    // Delivers a picture from the calling thread, as a camera's own thread would; false while no
    // camera has been started (or after it was stopped).
    bool push(const QImage& image);
    bool push(const TrackFrame::Image& image);
    void failWhileRunning(DesktopCamera::Failure failure);
    // Delivers `picture` 30 times a second from a thread of its own, as a running camera does,
    // until another picture is played or `pause` is called.
    void play(TrackFrame::Image picture);
    void pause();

    void failConfiguration(DesktopCamera::Failure failure);
    void failStart(DesktopCamera::Failure failure);
    bool started() const;
    bool stopped() const;

private:
    struct State {
        mutable std::mutex lock;
        DesktopCamera::Handlers handlers;
        std::optional<DesktopCamera::Failure> configureFailure;
        std::optional<DesktopCamera::Failure> startFailure;
        bool started = false;
        bool stopped = false;
    };
    class Camera;

    std::shared_ptr<State> state;
    std::mutex playing;
    TrackFrame::Image current;
    std::condition_variable_any changed;
    std::jthread player;
};
