// The preview's input: pointer gestures of the view and keys of the window become touches, temple
// keys and the assistant's wake call on the screen track.
#include "compose/PreviewComposition.h"
#include "compose/PreviewTouchMapping.h"
#include "platform/Uptime.h"
#include "preview/CapturePreview.h"
#include "preview/PreviewWindow.h"
#include "render/GLPreviewView.h"
#include "track/ScrcpyTrack.h"

namespace {

// Moves are sent at most 75 times a second.
constexpr double moveInterval = 1.0 / 75;

} // namespace

void CapturePreview::installInput() {
    const std::weak_ptr<CapturePreview> weak = weak_from_this();
    preview->handleTouch = [weak](TouchAction action, QPointF point) {
        if (auto self = weak.lock()) {
            self->handleTouch(action, point);
        }
    };
    // Pointer swipes go out as swipes, clicks as key presses.
    preview->handleTempleKey = [weak](TempleKey key) {
        if (auto self = weak.lock()) {
            self->sendTempleKey(key, key == TempleKey::left || key == TempleKey::right);
        }
    };
    // The asker gets an answer on this side too: when the track cannot be asked, the reply is an
    // empty value rather than silence.
    preview->resolveTempleMode = [weak](std::function<void(std::optional<bool>)> reply) {
        auto self = weak.lock();
        if (self && self->controlReady_ && self->displayed && self->track_) {
            self->track_->readTempleMode(std::move(reply));
        } else {
            reply(std::nullopt);
        }
    };
    // Keyboard arrows go out as key presses, not swipes.
    window_->handleTempleKey = [weak](TempleKey key) {
        if (auto self = weak.lock()) {
            self->releaseActiveTouch();
            self->preview->resetTempleGesture();
            self->sendTempleKey(key, false);
        }
    };
    window_->wakeAssistant = [weak] {
        if (auto self = weak.lock()) {
            self->wakeAssistant();
        }
    };
    // Once the window loses the keyboard focus, the pointer's release may not arrive here, so a
    // held touch is lifted now instead of staying down on the glasses.
    window_->resignedKey = [weak] {
        if (auto self = weak.lock()) {
            self->releaseActiveTouch();
            self->preview->resetTempleGesture();
        }
    };
}

// Undoes installInput() on both the view and the window. A touch still held is not lifted here;
// releaseActiveTouch() does that and needs the track.
void CapturePreview::removeInput() {
    preview->handleTouch = nullptr;
    preview->resolveTempleMode = nullptr;
    preview->handleTempleKey = nullptr;
    preview->resetTempleGesture();
    window_->handleTempleKey = nullptr;
    window_->wakeAssistant = nullptr;
    window_->resignedKey = nullptr;
}

// Forgets the touch without sending an up, unlike releaseActiveTouch().
void CapturePreview::resetInputGesture() {
    activeTouch.reset();
    preview->resetTempleGesture();
}

// The guide's next step for the input about to be sent, if it teaches that input now.
std::function<void()> CapturePreview::completion(ProjectionGuide::Action action) {
    std::function<void()> next = guide_->completion(action);
    if (!next) {
        return nullptr;
    }
    // The check for a stopped preview runs when the step is called, not when it is made, because
    // the track may finish the input after the preview has stopped.
    return [weak = weak_from_this(), next = std::move(next)] {
        auto self = weak.lock();
        if (self && !self->stopped) {
            next();
        }
    };
}

void CapturePreview::releaseActiveTouch() {
    // The exchange empties activeTouch before anything is sent, so repeated calls send a single
    // up. It goes to the last position sent; without a track the touch is merely forgotten.
    if (const std::optional<TouchPosition> position = std::exchange(activeTouch, std::nullopt)) {
        if (track_) {
            track_->sendTouch(TouchAction::up, *position);
        }
    }
}

// Takes a point in view coordinates through drawable pixels to a position on the glasses' screen,
// using the rectangle where the HUD is drawn now.
void CapturePreview::handleTouch(TouchAction action, QPointF point) {
    if (!controlReady_ || !displayed || !track_) {
        return;
    }
    const QSize screen(displayed->image->width, displayed->image->height);
    const QSize bounds = preview->geometry().size();
    const QSize drawable = preview->drawableSize();
    if (bounds.isEmpty() || drawable.isEmpty() || screen.isEmpty()) {
        return;
    }
    QRectF hud = PreviewComposition::imageRect(QSizeF(screen),
                                               QRectF(QPointF(0, 0), QSizeF(drawable)), false);
    // In third person the HUD sits beside the face, so its overlay replaces the plain picture's
    // rectangle as the touch area.
    if (thirdScene) {
        const auto overlay = thirdPersonHud(screen, drawable);
        if (!overlay) {
            // The HUD is hidden: there is nothing to touch.
            releaseActiveTouch();
            return;
        }
        hud = *overlay;
    }
    // View units and drawable pixels differ on scaled displays: with a view 400 wide and a
    // drawable 800 wide, x = 100 becomes pixel 200.
    const QPointF pixel(point.x() * drawable.width() / bounds.width(),
                        point.y() * drawable.height() / bounds.height());
    // Written as a negated comparison so that a NaN size is refused as well as zero or a negative
    // one.
    if (!(hud.width() > 0) || !(hud.height() > 0)) {
        return;
    }
    // A touch starts on the picture; moves and releases need a touch that started.
    if (action == TouchAction::down ? !hud.contains(pixel) : !activeTouch) {
        return;
    }
    const double now = Uptime::seconds();
    // Only moves are thinned out: one 5 ms after the last sent event is dropped, one 14 ms after
    // it passes. A down or up goes through at any time, so a release is not lost to the limit.
    if (action == TouchAction::move && now - lastMove < moveInterval) {
        return;
    }
    lastMove = now;
    const TouchPosition position = PreviewTouchMapping::glassesPosition(pixel, hud, screen);
    // Follows sent events only, so a forced release lifts the finger where the glasses last saw
    // it. An up clears it, and later moves are then ignored.
    activeTouch = action == TouchAction::up ? std::nullopt : std::optional(position);
    track_->sendTouch(action, position);
}

void CapturePreview::sendTempleKey(TempleKey key, bool asSwipe) {
    if (!controlReady_ || !displayed || !track_) {
        return;
    }
    using Action = ProjectionGuide::Action;
    // Any key other than back and confirm counts as navigation for the guide.
    const Action action = key == TempleKey::back      ? Action::back
                          : key == TempleKey::confirm ? Action::confirm
                                                      : Action::navigate;
    track_->sendTempleKey(key, asSwipe, completion(action));
}

void CapturePreview::wakeAssistant() {
    if (!controlReady_ || !displayed) {
        return;
    }
    // The finger is lifted before the wake call goes out, so the assistant does not open over a
    // touch that is still down.
    releaseActiveTouch();
    preview->resetTempleGesture();
    if (track_) {
        track_->wakeAssistant(completion(ProjectionGuide::Action::assistant));
    }
}
