#pragma once

#include "compose/CompositionRecipe.h"
#include "render/FrameMinifier.h"
#include "render/GreenConverter.h"
#include "render/RgbaConverter.h"

#include <QOpenGLExtraFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <memory>

class QOpenGLContext;

// Draws a plain picture (one opaque video layer, in its own colours or the green display's,
// upright, unwarped, unkeyed, on whole pixels, sampled linearly or nearest) without the layer
// program: the frame is converted on the CPU (to R'G'B' with swscale, or from its samples to the
// green display's colours), goes up as one texture and is drawn as a textured rectangle. Mesa's
// software rasterizer draws that on its 8-bit linear path instead of running a colour conversion
// per output pixel. A frame shown smaller than it is goes up at its placement's size, averaged
// down first, so that it is drawn one to one. The target stores the encoded colours as they
// come, as the layer program does for opaque video. Lives on one thread with its context current
// for every call, destruction included.
class PlainVideoPainter {
public:
    // None when its program does not compile.
    static std::unique_ptr<PlainVideoPainter> create(QOpenGLContext& context);
    explicit PlainVideoPainter(QOpenGLContext& context);
    ~PlainVideoPainter();
    PlainVideoPainter(const PlainVideoPainter&) = delete;
    PlainVideoPainter& operator=(const PlainVideoPainter&) = delete;

    static bool accepts(const CompositionRecipe& recipe);
    // An accepted recipe drawn into `framebuffer` (0 .. output size); false when its frame cannot
    // be converted.
    bool draw(const CompositionRecipe& recipe, GLuint framebuffer);

private:
    // The layer's frame converted into the texture at `picture` (its own size or smaller); false
    // when it cannot be.
    bool upload(const CompositionRecipe::Layer& layer, QSize picture);
    void allocate(QSize size);
    GLenum uploadFormat() const;
    void clearAround(const QRect& picture, const QRect& output);

    QOpenGLContext& context;
    QOpenGLExtraFunctions& gl;
    QOpenGLShaderProgram program;
    QOpenGLVertexArrayObject vertexArray;
    FrameMinifier minifier;
    RgbaConverter converter;
    GreenConverter green;
    // The converted picture, bottom row first, as GL counts rows.
    GLuint texture = 0;
    QSize size;
    GLuint unpack = 0;
    GLsizeiptr unpackBytes = 0;
    // What the texture holds: kept so that a frame goes up once however often it is drawn.
    TrackFrame::Image uploaded;
    CompositionRecipe::Recolour uploadedRecolour = CompositionRecipe::Recolour::none;
};
