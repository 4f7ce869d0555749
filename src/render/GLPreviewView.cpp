/*
 * Window that feeds mouse and wheel input to a gesture recogniser and keeps the drawable size in
 * device pixels. Recognised gestures come back through callbacks set in the constructor, which
 * pass them to the optional handlers. Expose and resize events both refresh the size, which sits
 * behind a lock because the render thread reads it too.
 */
#include "render/GLPreviewView.h"

#include "platform/Uptime.h"

#include <QInputMethodQueryEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <cmath>

GLPreviewView::GLPreviewView(const QSurfaceFormat& format) {
    setSurfaceType(QSurface::OpenGLSurface);
    setFormat(format);
    // The handler is looked up at each gesture, so it may be set or replaced after construction,
    // or left empty.
    gestures.touch = [this](TouchAction action, QPointF location) {
        if (handleTouch) {
            handleTouch(action, location);
        }
    };
    gestures.templeKey = [this](TempleKey key) {
        if (handleTempleKey) {
            handleTempleKey(key);
        }
    };
    gestures.back = [this] {
        if (handleBack) {
            handleBack();
        }
    };
    gestures.home = [this] {
        if (handleHome) {
            handleHome();
        }
    };
    // False means that no resolver is set and `reply` will not be called; true means that it was
    // handed on.
    gestures.askTempleMode = [this](std::function<void(std::optional<bool>)> reply) {
        if (!resolveTempleMode) {
            return false;
        }
        resolveTempleMode(std::move(reply));
        return true;
    };
}

void GLPreviewView::resetTempleGesture() {
    gestures.reset();
}

bool GLPreviewView::event(QEvent* event) {
    if (event->type() != QEvent::InputMethodQuery) {
        return QWindow::event(event);
    }
    auto* query = static_cast<QInputMethodQueryEvent*>(event);
    // Only the queried values are filled in. Without ImEnabled the input method would treat the
    // window as taking no text.
    if (query->queries() & Qt::ImEnabled) {
        query->setValue(Qt::ImEnabled, true);
    }
    if (query->queries() & Qt::ImHints) {
        query->setValue(Qt::ImHints, int(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase));
    }
    query->accept();
    return true;
}

void GLPreviewView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        gestures.buttonPress(event->button(), event->position());
        QWindow::mousePressEvent(event);
        return;
    }
    gestures.press(event->position(), Uptime::nanoseconds());
}

void GLPreviewView::mouseMoveEvent(QMouseEvent* event) {
    // A move event carries no button of its own, so the held ones are checked.
    if (!(event->buttons() & Qt::LeftButton)) {
        QWindow::mouseMoveEvent(event);
        return;
    }
    gestures.drag(event->position());
}

void GLPreviewView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        // The qualified call gives the window's logical size, in the same units as the position;
        // the member `size` is in device pixels.
        gestures.buttonRelease(event->button(), event->position(), QSizeF(QWindow::size()));
        QWindow::mouseReleaseEvent(event);
        return;
    }
    gestures.release(event->position());
}

void GLPreviewView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The press before it already counted the second click.
    event->accept();
}

void GLPreviewView::wheelEvent(QWheelEvent* event) {
    // A wheel mouse has neither pixel deltas nor gesture phases: its scrolling is not a swipe.
    // (A gesture's begin and end may come without deltas.)
    if (!handleTempleKey || (event->pixelDelta().isNull() && event->phase() == Qt::NoScrollPhase)) {
        QWindow::wheelEvent(event);
        return;
    }
    event->accept();
    gestures.scroll(event->pixelDelta(), event->phase(), event->inverted());
}

QSize GLPreviewView::drawableSize() const {
    const std::lock_guard guard(lock);
    return size;
}

void GLPreviewView::exposeEvent(QExposeEvent* event) {
    QWindow::exposeEvent(event);
    // Taking the previous state singles out the change from hidden to shown. The size update runs
    // first and calls `resized` itself on a change, so one expose does not call it twice.
    const bool wasExposed = exposed.exchange(isExposed());
    // A picture offered while the surface was off screen was dropped: offer the current one.
    if (!updateDrawableSize() && !wasExposed && exposed && resized) {
        resized();
    }
}

void GLPreviewView::resizeEvent(QResizeEvent* event) {
    QWindow::resizeEvent(event);
    updateDrawableSize();
}

// True only when the size changed. At ratio 1.25, 801 x 601 becomes 1001 x 751; a side rounding
// below one pixel keeps the previous size.
bool GLPreviewView::updateDrawableSize() {
    const double ratio = devicePixelRatio();
    const double w = std::round(width() * ratio);
    const double h = std::round(height() * ratio);
    if (w < 1 || h < 1) {
        return false;
    }
    const QSize next(static_cast<int>(w), static_cast<int>(h));
    {
        const std::lock_guard guard(lock);
        if (next == size) {
            return false;
        }
        size = next;
    }
    // Called after the lock is released, since the handler may ask for drawableSize(), which takes
    // it.
    if (resized) {
        resized();
    }
    return true;
}
