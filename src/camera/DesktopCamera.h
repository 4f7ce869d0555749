#pragma once

#include "media/TrackFrame.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

// The desktop's camera as the scanner and the third-person view use it: one device, 1280 x 720
// where it offers that, every picture delivered as a 4:2:0 frame. The calls belong to the queue
// that made the object; frames and runtime errors arrive on the camera's own delivery thread.
// `system` is the real camera; tests give their owners a factory of their own.
class DesktopCamera {
public:
    struct Failure {
        enum class Kind {
            noDevice,         // no video input at all
            inputUnavailable, // the device cannot be opened
            notRunning,       // capture did not start, or stopped with an error
        };
        Kind kind;
        // For logs: where the error comes from and its number.
        QString domain;
        long code = 0;
    };
    struct Handlers {
        std::function<void(TrackFrame::Image)> frame;
        std::function<void(Failure)> runtimeError;
    };
    using Factory = std::function<std::unique_ptr<DesktopCamera>()>;

    static std::unique_ptr<DesktopCamera> system();
    // Asks for camera access where the platform has such a question; answers on the main queue.
    static void requestAccess(std::function<void(bool granted)> answer);

    virtual ~DesktopCamera() = default;
    // Chooses the device and prepares capture; nothing is delivered before `start`.
    virtual std::optional<Failure> configure(Handlers handlers) = 0;
    // Whether the device came from the list of the machine's own cameras rather than being the
    // system's default input.
    virtual bool builtIn() const = 0;
    virtual std::optional<Failure> start() = 0;
    // Ends delivery; a frame already on its way may still arrive.
    virtual void stop() = 0;
};
