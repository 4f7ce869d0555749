#pragma once

#include "media/GlassesInput.h"

#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QTimer>
#include <QUuid>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

// What the preview's pointer means. In temple mode a click is `confirm`, a double click `back`
// and a horizontal drag a left or right swipe; in touch mode presses, drags and releases are
// touches. Each press first asks whether the launcher menu is in front and holds its events until
// the answer (or a short time-out). A horizontal trackpad scroll is always a swipe. The right
// button's click is Back and the middle button's Home, in either mode; only the left button
// touches and swipes. Main thread.
class PreviewGestures : public QObject {
    Q_OBJECT
public:
    PreviewGestures();

    std::function<void(TouchAction, QPointF)> touch;
    std::function<void(TempleKey)> templeKey;
    // A right click and a middle click.
    std::function<void()> back;
    std::function<void()> home;
    // Asks whether the launcher menu is in front; false when nobody can answer. The reply may come
    // before it returns.
    std::function<bool(std::function<void(std::optional<bool>)>)> askTempleMode;

    // Whether pointer gestures are temple keys (the launcher menu is in front) or touches.
    bool templeMode = true;
    // Forgets the gesture in progress (not the mode).
    void reset();

    // The left button's events; `time` is the press's uptime in nanoseconds.
    void press(QPointF location, std::uint64_t time);
    void drag(QPointF location);
    void release(QPointF location);
    // The right and middle buttons' events: a click is a press and a release on the picture
    // (`bounds`, from the origin) that hardly moved, and acts on the release, so a press that
    // drags or leaves the picture can still be taken back. The glasses get the key's press and
    // release together.
    void buttonPress(Qt::MouseButton button, QPointF location);
    void buttonRelease(Qt::MouseButton button, QPointF location, QSizeF bounds);
    // A trackpad's scroll in pixels; `inverted` with natural scrolling.
    void scroll(QPointF pixels, Qt::ScrollPhase phase, bool inverted);

private:
    // A pointer event held while the temple-mode question is out.
    struct PointerEvent {
        enum Kind { press, drag, release };
        Kind kind;
        QPointF location;
        int clickCount;
    };

    void begin(const PointerEvent& event);
    void route(const QUuid& request, std::optional<bool> temple);
    void end(const PointerEvent& event);
    void sendTempleKey(TempleKey key);

    std::optional<QUuid> pointerRequest;
    std::vector<PointerEvent> pendingPointerEvents;
    std::optional<QPointF> pressedAt;
    // A pending single click: it becomes `confirm` unless a second click comes first.
    QTimer click;
    double scrollX = 0;
    double scrollY = 0;
    bool scrollSent = false;
    // Qt reports a double click as a separate event; presses count their own clicks.
    std::uint64_t lastPressAt = 0;
    QPointF lastPressLocation;
    int clickCount = 0;
    // Where the right or middle button went down, while it is down.
    std::optional<std::pair<Qt::MouseButton, QPointF>> buttonDown;
};
