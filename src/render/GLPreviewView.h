#pragma once

#include "media/GlassesInput.h"
#include "render/PreviewGestures.h"

#include <QPointF>
#include <QSize>
#include <QWindow>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

// The picture area of the preview: a native GL surface that the renderer draws into and swaps
// from its own thread. A QWindow rather than a QOpenGLWidget, because a widget's frames are
// composed by the main thread into the backing store, adding a copy and a main-thread hop to every
// frame; here a finished frame goes straight to the screen.
class GLPreviewView : public QWindow {
    Q_OBJECT

public:
    explicit GLPreviewView(const QSurfaceFormat& format);

    // Main thread, installed and removed by the preview. `resized` is also called when the
    // surface comes on screen, so that a picture dropped while it was hidden is drawn.
    std::function<void()> resized;
    std::function<void(TouchAction, QPointF)> handleTouch;
    std::function<void(TempleKey)> handleTempleKey;
    // A right click and a middle click of the picture.
    std::function<void()> handleBack;
    std::function<void()> handleHome;
    std::function<void(std::function<void(std::optional<bool>)>)> resolveTempleMode;

    // Whether pointer gestures are temple keys (the launcher menu is in front) or touches.
    bool templeMode() const { return gestures.templeMode; }
    // Forgets the gesture in progress (not the mode): control was lost, a key was sent, …
    void resetTempleGesture();

    // Any thread: the size in pixels the next frame must have (empty until known), and whether
    // the surface is on screen.
    QSize drawableSize() const;
    bool drawableAvailable() const { return exposed.load(); }

protected:
    // The surface takes text input, so that dead keys, compose sequences and input methods work
    // while it has the focus; the window takes what they give (PreviewWindow).
    bool event(QEvent* event) override;
    void exposeEvent(QExposeEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // Whether the size changed (and `resized` was called).
    bool updateDrawableSize();

    PreviewGestures gestures;
    mutable std::mutex lock;
    QSize size;
    std::atomic<bool> exposed = false;
};
