/*
 * Keeps the window's size in device pixels behind a lock and calls `resized` when it changes;
 * expose and resize events both lead to the same recalculation.
 */
#include "preview/MetalPreviewView.h"

#include <cmath>

MetalPreviewView::MetalPreviewView(const QSurfaceFormat& format) {
    setSurfaceType(QSurface::OpenGLSurface);
    setFormat(format);
}

QSize MetalPreviewView::drawableSize() const {
    const std::lock_guard guard(lock);
    return size;
}

void MetalPreviewView::exposeEvent(QExposeEvent* event) {
    QWindow::exposeEvent(event);
    exposed = isExposed();
    updateDrawableSize();
}

void MetalPreviewView::resizeEvent(QResizeEvent* event) {
    QWindow::resizeEvent(event);
    updateDrawableSize();
}

void MetalPreviewView::updateDrawableSize() {
    const double ratio = devicePixelRatio();
    const double w = std::round(width() * ratio);
    const double h = std::round(height() * ratio);
    // A collapsed window keeps the last usable size.
    if (w < 1 || h < 1) {
        return;
    }
    const QSize next(static_cast<int>(w), static_cast<int>(h));
    {
        const std::lock_guard guard(lock);
        if (next == size) {
            return;
        }
        size = next;
    }
    // The lock is released by now, so the callback can call `drawableSize`.
    if (resized) {
        resized();
    }
}
