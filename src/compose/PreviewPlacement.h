#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

// Where the preview window first opens: beside the main window rather than over it, at a size
// that fits the available area of the main window's screen (a scaled screen can be smaller
// than the window's usual size).
struct PreviewPlacement {
    // Gap between the two windows' frames.
    static constexpr int gap = 12;

    // The window's geometry without its frame. `anchor` is the main window's frame, `available`
    // the screen's available area, `frame` what a window's frame adds around its content;
    // `preferred` and `minimum` are content sizes. The side with room for the preferred size
    // wins, the right one first; with room on neither, the roomier side, narrowed down to the
    // minimum width; only when even that does not fit does the window cover part of the anchor.
    static QRect place(const QRect& anchor, const QRect& available, const QMargins& frame,
                       QSize preferred, QSize minimum);
};
