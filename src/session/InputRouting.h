#pragma once

#include "media/GlassesInput.h"
#include "media/PhonePreviewEvent.h"
#include "media/TrackFrame.h"
#include "preview/ProjectionGuide.h"

#include <QPointF>
#include <functional>
#include <memory>
#include <optional>

class CameraViews;
class CapturePreview;
class ScrcpyTrack;

// The input that goes to the glasses through the screen track's control channel: the window's
// touches (mapped onto the HUD where it is drawn, moves at most 75 a second), temple keys and
// the assistant's wake call, each moving the guide on when it teaches it, Home, typed text and
// pastes, and the phone's input. Main thread.
class InputRouting {
public:
    // What the input takes from its session.
    struct Host {
        // Keeps everything here alive; deferred steps hold it weakly.
        std::weak_ptr<const void> owner;
        CapturePreview& view;
        const CameraViews& cameras;
        // The frame shown, if any: input waits for the first one.
        std::function<const std::optional<TrackFrame>&()> shown;
    };

    explicit InputRouting(Host host);

    // The track whose control channel takes the input.
    void connect(std::shared_ptr<ScrcpyTrack> track);
    // The control channel came up, or went down (the track dropped its touch with it).
    void setControlReady(bool ready);
    bool controlReady() const { return ready && track; }

    void touch(TouchAction action, QPointF point);
    void templeKey(TempleKey key, bool asSwipe);
    void templeMode(std::function<void(std::optional<bool>)> reply);
    void wake();
    // Home, typed text and a paste of the computer's clipboard text each end the desktop's touch
    // first, as a key does: a drag does not go on under them.
    void home();
    void text(const QString& text);
    void paste(const QString& text);
    // Lifts the desktop's touch that is down, if any.
    void releaseTouch();
    void phoneInput(const PhonePreviewEvent& event, std::function<void(bool)> menuReply);
    void releasePhoneTouch();
    // Lifts the touch and lets go of the track: nothing more is sent.
    void stop();

private:
    bool canSend() const;
    std::function<void()> completion(ProjectionGuide::Action action);

    Host host;
    std::shared_ptr<ScrcpyTrack> track;
    bool ready = false;
    bool stopped = false;
    // The glasses coordinates of the desktop's touch that is down, and when the last touch was
    // sent (uptime seconds), for the move rate limit.
    std::optional<TouchPosition> activeTouch;
    double lastMove = 0;
};
