#pragma once

#include "media/TrackFrame.h"

#include <QSize>
#include <memory>

class QOpenGLContext;
class QOpenGLShaderProgram;
class QWindow;

// The floor of what any renderer pays on this machine: the same 4:2:0 planes drawn in one bare
// pass into the same window (plain texture uploads, one bilinear sample per plane, a fixed
// BT.601 matrix, no sRGB, no recolouring), swapped and waited for like the renderer's frames.
// Main thread, with the window's renderer idle.
class FloorPainter {
public:
    // None when no context or program can be made.
    static std::unique_ptr<FloorPainter> create(QWindow& window);
    ~FloorPainter();
    // One frame of `image` (YUV 4:2:0, planar or NV12) over the whole window; false on failure.
    bool draw(const TrackFrame::Image& image, QSize size);

private:
    explicit FloorPainter(QWindow& window);

    QWindow& window;
    std::unique_ptr<QOpenGLContext> context;
    std::unique_ptr<QOpenGLShaderProgram> program;
    unsigned textures[3] = {};
    unsigned vertexArray = 0;
    QSize uploaded;
};
