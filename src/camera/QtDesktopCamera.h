#pragma once

#include "camera/DesktopCamera.h"

#include <QCamera>
#include <QMediaCaptureSession>
#include <QVideoSink>
#include <memory>

// The camera through Qt Multimedia: QCamera into a capture session with a video sink. Lives on
// the queue that configures it (a SerialQueue thread runs the event loop Qt needs).
class QtDesktopCamera : public DesktopCamera {
public:
    QtDesktopCamera() = default;
    ~QtDesktopCamera() override;

    std::optional<Failure> configure(Handlers handlers) override;
    bool builtIn() const override { return builtIn_; }
    std::optional<Failure> start() override;
    void stop() override;

private:
    std::unique_ptr<QMediaCaptureSession> session;
    std::unique_ptr<QCamera> camera;
    std::unique_ptr<QVideoSink> sink;
    bool builtIn_ = false;
};
