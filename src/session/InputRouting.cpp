/*
 * Turns the window's touches, keys and text and the phone's events into calls on one
 * `ScrcpyTrack`. Desktop input reaches the track only when control is ready, a frame is shown and
 * the track is connected; phone input needs the track alone. `activeTouch` ties the touch path
 * together: a sent down or move stores its position, an up clears it, and `releaseTouch` lifts the
 * touch there before other input such as text or Home goes out.
 */
#include "session/InputRouting.h"

#include "compose/PreviewTouchMapping.h"
#include "platform/Uptime.h"
#include "preview/CapturePreview.h"
#include "session/CameraViews.h"
#include "track/ScrcpyTrack.h"

namespace {

// Moves are sent at most 75 times a second.
constexpr double moveInterval = 1.0 / 75;

} // namespace

InputRouting::InputRouting(Host made) : host(std::move(made)) {}

void InputRouting::connect(std::shared_ptr<ScrcpyTrack> made) {
    track = std::move(made);
}

void InputRouting::setControlReady(bool on) {
    ready = on;
    if (!on) {
        // The track dropped its touch with the connection; nothing is sent.
        activeTouch.reset();
        host.view.resetTempleGesture();
    }
}

bool InputRouting::canSend() const {
    return ready && host.shown() && track;
}

// The order matters: the lifting touch goes out through the track, so the track is let go last.
// `stopped` also silences guide steps still waiting in the track.
void InputRouting::stop() {
    releaseTouch();
    stopped = true;
    track.reset();
}

// The guide's next step for the input about to be sent, if it teaches that input now.
std::function<void()> InputRouting::completion(ProjectionGuide::Action action) {
    std::function<void()> next = host.view.guideCompletion(action);
    if (!next) {
        return nullptr;
    }
    // The step may run after the session has gone, so the owner is locked before `stopped`, a
    // member reached through `this`, is read.
    return [owner = host.owner, this, next = std::move(next)] {
        auto alive = owner.lock();
        if (alive && !stopped) {
            next();
        }
    };
}

void InputRouting::releaseTouch() {
    // The exchange clears the touch before sending, so a second call sends nothing, and the touch
    // is forgotten even when there is no track.
    if (const std::optional<TouchPosition> position = std::exchange(activeTouch, std::nullopt)) {
        if (track) {
            track->sendTouch(TouchAction::up, *position);
        }
    }
}

void InputRouting::touch(TouchAction action, QPointF point) {
    if (!canSend()) {
        return;
    }
    const TrackFrame& shown = *host.shown();
    const QSize screen(shown.image->width, shown.image->height);
    const QSize bounds = host.view.pictureBounds();
    const QSize drawable = host.view.drawableSize();
    // Empty sizes are turned away here because the bounds are divisors below.
    if (bounds.isEmpty() || drawable.isEmpty() || screen.isEmpty()) {
        return;
    }
    const std::optional<QRectF> hud = host.cameras.touchArea(screen, drawable);
    if (!hud) {
        // The HUD is hidden: there is nothing to touch.
        releaseTouch();
        return;
    }
    // Window points become drawable pixels, the unit of the HUD's rectangle: with bounds 800 wide
    // and a drawable 1600 wide, x = 100 becomes 200.
    const QPointF pixel(point.x() * drawable.width() / bounds.width(),
                        point.y() * drawable.height() / bounds.height());
    if (!(hud->width() > 0) || !(hud->height() > 0)) {
        return;
    }
    // A touch starts on the picture; moves and releases need a touch that started.
    if (action == TouchAction::down ? !hud->contains(pixel) : !activeTouch) {
        return;
    }
    const double now = Uptime::seconds();
    // The interval is about 13.3 ms, counted from the last touch sent of whatever action, so a
    // move 5 ms after the down is dropped. A dropped move leaves `activeTouch` at the last
    // position sent. Down and up are never held back.
    if (action == TouchAction::move && now - lastMove < moveInterval) {
        return;
    }
    lastMove = now;
    const TouchPosition position = PreviewTouchMapping::glassesPosition(pixel, *hud, screen);
    activeTouch = action == TouchAction::up ? std::nullopt : std::optional(position);
    track->sendTouch(action, position);
}

void InputRouting::templeKey(TempleKey key, bool asSwipe) {
    if (!canSend()) {
        return;
    }
    using Action = ProjectionGuide::Action;
    const Action action = key == TempleKey::back      ? Action::back
                          : key == TempleKey::confirm ? Action::confirm
                                                      : Action::navigate;
    track->sendTempleKey(key, asSwipe, completion(action));
}

void InputRouting::templeMode(std::function<void(std::optional<bool>)> reply) {
    if (canSend()) {
        track->readTempleMode(std::move(reply));
    } else {
        // The caller gets its answer at once, with no value, when the glasses can't be asked.
        reply(std::nullopt);
    }
}

void InputRouting::wake() {
    if (!ready || !host.shown()) {
        return;
    }
    releaseTouch();
    host.view.resetTempleGesture();
    if (track) {
        track->wakeAssistant(completion(ProjectionGuide::Action::assistant));
    }
}

void InputRouting::home() {
    if (canSend()) {
        releaseTouch();
        track->sendHome();
    }
}

void InputRouting::text(const QString& text) {
    if (canSend()) {
        releaseTouch();
        track->sendText(text);
    }
}

void InputRouting::paste(const QString& text) {
    if (canSend()) {
        releaseTouch();
        track->setClipboard(text, true);
    }
}

void InputRouting::phoneInput(const PhonePreviewEvent& event, std::function<void(bool)> menuReply) {
    // Neither `ready` nor a shown frame is checked here, unlike for the desktop's input.
    if (track) {
        track->sendPhoneInput(event, std::move(menuReply));
    }
}

void InputRouting::releasePhoneTouch() {
    if (track) {
        track->releasePhoneTouch();
    }
}
