#include "render/GLPreviewView.h"

#include <cmath>

GLPreviewView::GLPreviewView(const QSurfaceFormat& format) {
    setSurfaceType(QSurface::OpenGLSurface);
    setFormat(format);
    click.setSingleShot(true);
    // A coarse timer may fire early, before a second click could still have come.
    click.setTimerType(Qt::PreciseTimer);
    QObject::connect(&click, &QTimer::timeout, this, [this] { sendTempleKey(TempleKey::confirm); });
}

QSize GLPreviewView::drawableSize() const {
    const std::lock_guard guard(lock);
    return size;
}

void GLPreviewView::exposeEvent(QExposeEvent* event) {
    QWindow::exposeEvent(event);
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
    if (resized) {
        resized();
    }
    return true;
}
