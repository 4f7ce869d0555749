/*
 * Sorts raw pointer, button and scroll events into touches, temple keys and the back and home
 * callbacks. A left press goes from press to begin, which puts it in a queue and asks for the
 * mode; drags and releases join the queue until route gets the reply, the time-out or the next
 * press, and replays them in order. Events after that act at once under templeMode. In temple mode
 * end compares the release with pressedAt, and the shared click timer holds a single click back
 * until a second one can no longer come.
 */
#include "render/PreviewGestures.h"

#include <QGuiApplication>
#include <QPointer>
#include <QRectF>
#include <QStyleHints>
#include <cmath>

namespace {

constexpr auto questionTimeout = std::chrono::milliseconds(240);
constexpr double swipeDistance = 28;
constexpr double clickDistance = 8;
constexpr double scrollSwipeDistance = 32;

} // namespace

PreviewGestures::PreviewGestures() {
    click.setSingleShot(true);
    // A coarse timer may fire early, before a second click could still have come.
    click.setTimerType(Qt::PreciseTimer);
    QObject::connect(&click, &QTimer::timeout, this, [this] { sendTempleKey(TempleKey::confirm); });
}

// With pointerRequest empty, a reply or time-out still on its way matches nothing in route and is
// ignored.
void PreviewGestures::reset() {
    click.stop();
    pointerRequest.reset();
    pendingPointerEvents.clear();
    pressedAt.reset();
    scrollX = 0;
    scrollY = 0;
    scrollSent = false;
}

void PreviewGestures::sendTempleKey(TempleKey key) {
    if (templeKey) {
        templeKey(key);
    }
}

void PreviewGestures::press(QPointF location, std::uint64_t time) {
    const QStyleHints* hints = QGuiApplication::styleHints();
    // Qt gives the interval in milliseconds and `time` is in nanoseconds, so 400 ms becomes
    // 400,000,000. A time before the last press wraps to a huge unsigned difference and starts a
    // new count.
    const bool repeated =
        clickCount > 0 &&
        time - lastPressAt <= std::uint64_t(hints->mouseDoubleClickInterval()) * 1'000'000 &&
        (location - lastPressLocation).manhattanLength() <= hints->mouseDoubleClickDistance();
    clickCount = repeated ? clickCount + 1 : 1;
    lastPressAt = time;
    lastPressLocation = location;
    begin({PointerEvent::press, location, clickCount});
}

void PreviewGestures::begin(const PointerEvent& event) {
    // An unanswered question is settled in the current mode first, so the earlier press's events
    // go out before this one. In temple mode a queued click starts the timer here, which lets the
    // check below see this press as the second click.
    if (pointerRequest) {
        route(*pointerRequest, std::nullopt);
    }
    // The second click of a double click: the release decides, without a new question.
    if (click.isActive() && event.clickCount >= 2) {
        if (templeMode) {
            pressedAt = event.location;
        } else if (touch) {
            touch(TouchAction::down, event.location);
        }
        return;
    }
    // The request and its queue must be in place before the question is asked, because a reply
    // given during the call goes straight into route.
    const QUuid request = QUuid::createUuid();
    pointerRequest = request;
    pendingPointerEvents = {event};
    const QPointer<PreviewGestures> self(this);
    const bool asked = askTempleMode && askTempleMode([self, request](std::optional<bool> temple) {
                           if (self) {
                               self->route(request, temple);
                           }
                       });
    if (!asked) {
        pointerRequest.reset();
        pendingPointerEvents.clear();
        return;
    }
    // After an answer this finds another request or none, and route drops it.
    QTimer::singleShot(questionTimeout, this, [this, request] { route(request, std::nullopt); });
}

void PreviewGestures::drag(QPointF location) {
    if (pointerRequest) {
        // Only the newest drag matters once the answer comes.
        if (!pendingPointerEvents.empty() &&
            pendingPointerEvents.back().kind == PointerEvent::drag) {
            pendingPointerEvents.pop_back();
        }
        pendingPointerEvents.push_back({PointerEvent::drag, location, clickCount});
    } else if (!templeMode && touch) {
        touch(TouchAction::move, location);
    }
}

void PreviewGestures::release(QPointF location) {
    const PointerEvent event{PointerEvent::release, location, clickCount};
    if (pointerRequest) {
        pendingPointerEvents.push_back(event);
    } else {
        end(event);
    }
}

void PreviewGestures::route(const QUuid& request, std::optional<bool> temple) {
    if (pointerRequest != request) {
        return;
    }
    pointerRequest.reset();
    // A click begun in the old mode must not turn into a confirm after the switch.
    if (temple && *temple != templeMode) {
        click.stop();
        templeMode = *temple;
    }
    // The queue is emptied before the callbacks run, so one that calls reset or press does not
    // change the list being walked.
    for (const PointerEvent& event : std::exchange(pendingPointerEvents, {})) {
        switch (event.kind) {
        case PointerEvent::press:
            if (templeMode) {
                pressedAt = event.location;
            } else if (touch) {
                touch(TouchAction::down, event.location);
            }
            break;
        case PointerEvent::drag:
            if (!templeMode && touch) {
                touch(TouchAction::move, event.location);
            }
            break;
        case PointerEvent::release:
            end(event);
            break;
        }
    }
}

void PreviewGestures::end(const PointerEvent& event) {
    if (!templeMode) {
        if (touch) {
            touch(TouchAction::up, event.location);
        }
        return;
    }
    if (!pressedAt) {
        return;
    }
    const QPointF d = event.location - *pressedAt;
    pressedAt.reset();
    // A move of (30, -10) is a right swipe. One of (30, 40) is too steep and one of (15, 0) too
    // short, yet both are too long for a click, so they send nothing.
    if (std::abs(d.x()) >= swipeDistance && std::abs(d.x()) >= std::abs(d.y())) {
        click.stop();
        sendTempleKey(d.x() > 0 ? TempleKey::right : TempleKey::left);
    } else if (std::hypot(d.x(), d.y()) < clickDistance) {
        // The running timer shows that the first click has not been sent as confirm yet; stopping
        // it makes the pair a single back.
        if (event.clickCount >= 2 && click.isActive()) {
            click.stop();
            sendTempleKey(TempleKey::back);
        } else {
            click.start(QGuiApplication::styleHints()->mouseDoubleClickInterval());
        }
    }
}

void PreviewGestures::buttonPress(Qt::MouseButton button, QPointF location) {
    if (button == Qt::RightButton || button == Qt::MiddleButton) {
        buttonDown = {button, location};
    }
}

void PreviewGestures::buttonRelease(Qt::MouseButton button, QPointF location, QSizeF bounds) {
    if (!buttonDown || buttonDown->first != button) {
        return;
    }
    // Cleared before the callback runs, so each press gives at most one click.
    const QPointF d = location - std::exchange(buttonDown, std::nullopt)->second;
    if (std::hypot(d.x(), d.y()) >= clickDistance ||
        !QRectF(QPointF(0, 0), bounds).contains(location)) {
        return;
    }
    const std::function<void()>& clicked = button == Qt::RightButton ? back : home;
    if (clicked) {
        clicked();
    }
}

void PreviewGestures::scroll(QPointF pixels, Qt::ScrollPhase phase, bool inverted) {
    if (phase == Qt::ScrollMomentum || pressedAt || pointerRequest) {
        return;
    }
    if (phase == Qt::ScrollBegin) {
        scrollX = 0;
        scrollY = 0;
        scrollSent = false;
    }
    // Without phases no begin would reset the sums. After a swipe the rest of the gesture is
    // ignored, so it sends one key however far it goes.
    if (phase == Qt::NoScrollPhase || scrollSent) {
        return;
    }
    // With natural scrolling the fingers move the way the deltas point.
    scrollX += inverted ? pixels.x() : -pixels.x();
    scrollY += pixels.y();
    // Steps of 10 pixels add up to 10, 20, 30 and 40, so the fourth sends the key.
    if (std::abs(scrollX) >= scrollSwipeDistance && std::abs(scrollX) >= std::abs(scrollY)) {
        scrollSent = true;
        click.stop();
        sendTempleKey(scrollX > 0 ? TempleKey::right : TempleKey::left);
    }
}
