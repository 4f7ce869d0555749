// The view's pointer gestures: in temple mode a click is `confirm`, a double click `back` and a
// horizontal drag a left or right swipe; in touch mode presses, drags and releases are touches.
// Each press first asks whether the launcher menu is in front and holds its events until the
// answer (or a short time-out). A horizontal trackpad scroll is always a swipe.
#include "platform/Uptime.h"
#include "render/GLPreviewView.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QStyleHints>
#include <QWheelEvent>
#include <cmath>

namespace {

constexpr auto questionTimeout = std::chrono::milliseconds(240);
constexpr double swipeDistance = 28;
constexpr double clickDistance = 8;
constexpr double scrollSwipeDistance = 32;

} // namespace

void GLPreviewView::resetTempleGesture() {
    dropClick();
    pointerRequest.reset();
    pendingPointerEvents.clear();
    pressedAt.reset();
    scrollX = 0;
    scrollY = 0;
    scrollSent = false;
}

void GLPreviewView::dropClick() {
    click.stop();
}

void GLPreviewView::sendTempleKey(TempleKey key) {
    if (handleTempleKey) {
        handleTempleKey(key);
    }
}

void GLPreviewView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWindow::mousePressEvent(event);
        return;
    }
    const QStyleHints* hints = QGuiApplication::styleHints();
    const std::uint64_t now = Uptime::nanoseconds();
    const QPointF location = event->position();
    const bool repeated =
        clickCount > 0 &&
        now - lastPressAt <= std::uint64_t(hints->mouseDoubleClickInterval()) * 1'000'000 &&
        (location - lastPressLocation).manhattanLength() <= hints->mouseDoubleClickDistance();
    clickCount = repeated ? clickCount + 1 : 1;
    lastPressAt = now;
    lastPressLocation = location;
    press({PointerEvent::press, location, clickCount});
}

void GLPreviewView::press(const PointerEvent& event) {
    if (pointerRequest) {
        routePointerEvents(*pointerRequest, std::nullopt);
    }
    // The second click of a double click: the release decides, without a new question.
    if (click.isActive() && event.clickCount >= 2) {
        if (templeMode) {
            pressedAt = event.location;
        } else if (handleTouch) {
            handleTouch(TouchAction::down, event.location);
        }
        return;
    }
    if (!resolveTempleMode) {
        return;
    }
    const QUuid request = QUuid::createUuid();
    pointerRequest = request;
    pendingPointerEvents = {event};
    const QPointer<GLPreviewView> self(this);
    resolveTempleMode([self, request](std::optional<bool> temple) {
        if (self) {
            self->routePointerEvents(request, temple);
        }
    });
    QTimer::singleShot(questionTimeout, this,
                       [this, request] { routePointerEvents(request, std::nullopt); });
}

void GLPreviewView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) {
        QWindow::mouseMoveEvent(event);
        return;
    }
    if (pointerRequest) {
        // Only the newest drag matters once the answer comes.
        if (!pendingPointerEvents.empty() &&
            pendingPointerEvents.back().kind == PointerEvent::drag) {
            pendingPointerEvents.pop_back();
        }
        pendingPointerEvents.push_back({PointerEvent::drag, event->position(), clickCount});
    } else if (!templeMode && handleTouch) {
        handleTouch(TouchAction::move, event->position());
    }
}

void GLPreviewView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWindow::mouseReleaseEvent(event);
        return;
    }
    const PointerEvent release{PointerEvent::release, event->position(), clickCount};
    if (pointerRequest) {
        pendingPointerEvents.push_back(release);
    } else {
        endPointer(release);
    }
}

void GLPreviewView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The press before it already counted the second click.
    event->accept();
}

void GLPreviewView::routePointerEvents(const QUuid& request, std::optional<bool> temple) {
    if (pointerRequest != request) {
        return;
    }
    pointerRequest.reset();
    if (temple && *temple != templeMode) {
        dropClick();
        templeMode = *temple;
    }
    for (const PointerEvent& event : std::exchange(pendingPointerEvents, {})) {
        switch (event.kind) {
        case PointerEvent::press:
            if (templeMode) {
                pressedAt = event.location;
            } else if (handleTouch) {
                handleTouch(TouchAction::down, event.location);
            }
            break;
        case PointerEvent::drag:
            if (!templeMode && handleTouch) {
                handleTouch(TouchAction::move, event.location);
            }
            break;
        case PointerEvent::release:
            endPointer(event);
            break;
        }
    }
}

void GLPreviewView::endPointer(const PointerEvent& event) {
    if (!templeMode) {
        if (handleTouch) {
            handleTouch(TouchAction::up, event.location);
        }
        return;
    }
    if (!pressedAt) {
        return;
    }
    const QPointF d = event.location - *pressedAt;
    pressedAt.reset();
    if (std::abs(d.x()) >= swipeDistance && std::abs(d.x()) >= std::abs(d.y())) {
        dropClick();
        sendTempleKey(d.x() > 0 ? TempleKey::right : TempleKey::left);
    } else if (std::hypot(d.x(), d.y()) < clickDistance) {
        if (event.clickCount >= 2 && click.isActive()) {
            dropClick();
            sendTempleKey(TempleKey::back);
        } else {
            click.start(QGuiApplication::styleHints()->mouseDoubleClickInterval());
        }
    }
}

void GLPreviewView::wheelEvent(QWheelEvent* event) {
    // A wheel mouse has neither pixel deltas nor gesture phases: its scrolling is not a swipe.
    // (A gesture's begin and end may come without deltas.)
    if (!handleTempleKey || (event->pixelDelta().isNull() && event->phase() == Qt::NoScrollPhase)) {
        QWindow::wheelEvent(event);
        return;
    }
    event->accept();
    const Qt::ScrollPhase phase = event->phase();
    if (phase == Qt::ScrollMomentum || pressedAt || pointerRequest) {
        return;
    }
    if (phase == Qt::ScrollBegin) {
        scrollX = 0;
        scrollY = 0;
        scrollSent = false;
    }
    if (phase == Qt::NoScrollPhase || scrollSent) {
        return;
    }
    // With natural scrolling the fingers move the way the deltas point.
    const double dx = event->pixelDelta().x();
    scrollX += event->inverted() ? dx : -dx;
    scrollY += event->pixelDelta().y();
    if (std::abs(scrollX) >= scrollSwipeDistance && std::abs(scrollX) >= std::abs(scrollY)) {
        scrollSent = true;
        dropClick();
        sendTempleKey(scrollX > 0 ? TempleKey::right : TempleKey::left);
    }
}
