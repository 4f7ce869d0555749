#include "render/PlainVideoPainter.h"

#include <QOpenGLContext>
#include <QVector4D>
#include <cmath>

extern "C" {
#include <libavutil/frame.h>
}

namespace {
constexpr GLenum framebufferSrgb = 0x8DB9; // GL_FRAMEBUFFER_SRGB, desktop GL only

// The placement's rectangle as two triangles of one strip, the picture's texture across it. A
// rectangle that only shows a texture is what Mesa's software rasterizer draws on its 8-bit
// linear path instead of its general per-fragment shader (glBlitFramebuffer is not: it goes
// through the general one).
constexpr const char* vertexSource = R"(
uniform vec4 placement;
uniform vec2 outputSize;
out vec2 uv;
void main() {
    uv = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    gl_Position = vec4((placement.xy + uv * placement.zw) / outputSize * 2.0 - 1.0, 0.0, 1.0);
}
)";

constexpr const char* fragmentSource = R"(
uniform sampler2D picture;
in vec2 uv;
out vec4 fragColor;
void main() {
    fragColor = vec4(texture(picture, uv).rgb, 1.0);
}
)";

bool whole(double value) {
    return value == std::floor(value);
}

} // namespace

GLenum PlainVideoPainter::uploadFormat() const {
    constexpr GLenum bgra = 0x80E1; // GL_BGRA, desktop GL only
    return context.isOpenGLES() ? GL_RGBA : bgra;
}

std::unique_ptr<PlainVideoPainter> PlainVideoPainter::create(QOpenGLContext& context) {
    auto painter = std::make_unique<PlainVideoPainter>(context);
    const QByteArray top = context.isOpenGLES() ? QByteArrayLiteral("#version 300 es\n"
                                                                    "precision highp float;\n")
                                                : QByteArrayLiteral("#version 330 core\n");
    QOpenGLShaderProgram& program = painter->program;
    if (!painter->vertexArray.create() ||
        !program.addShaderFromSourceCode(QOpenGLShader::Vertex, top + vertexSource) ||
        !program.addShaderFromSourceCode(QOpenGLShader::Fragment, top + fragmentSource) ||
        !program.link()) {
        return nullptr;
    }
    program.bind();
    program.setUniformValue("picture", 0);
    return painter;
}

PlainVideoPainter::PlainVideoPainter(QOpenGLContext& context)
    : context(context), gl(*context.extraFunctions()) {}

PlainVideoPainter::~PlainVideoPainter() {
    if (texture != 0) {
        gl.glDeleteTextures(1, &texture);
    }
    if (unpack != 0) {
        gl.glDeleteBuffers(1, &unpack);
    }
}

bool PlainVideoPainter::accepts(const CompositionRecipe& recipe) {
    using Sampling = CompositionRecipe::Sampling;
    if (recipe.layers.size() != 1) {
        return false;
    }
    const CompositionRecipe::Layer& layer = recipe.layers[0];
    const QRectF& p = layer.placement;
    return layer.image && RgbaConverter::accepts(*layer.image) &&
           (layer.sampling == Sampling::linear || layer.sampling == Sampling::nearest) &&
           layer.recolour != CompositionRecipe::Recolour::greenMatrix && !layer.key &&
           !layer.warp && layer.turn == 0 && !p.isEmpty() && whole(p.x()) && whole(p.y()) &&
           whole(p.width()) && whole(p.height());
}

void PlainVideoPainter::allocate(QSize wanted) {
    if (texture != 0 && size == wanted) {
        return;
    }
    if (texture != 0) {
        gl.glDeleteTextures(1, &texture);
    }
    gl.glGenTextures(1, &texture);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    // Stored as BGRA on desktop GL: the window's own channel order.
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, wanted.width(), wanted.height(), 0, uploadFormat(),
                    GL_UNSIGNED_BYTE, nullptr);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    size = wanted;
}

// Black bands only where the picture leaves the output uncovered: clearing the whole output
// first would write every pixel twice.
void PlainVideoPainter::clearAround(const QRect& picture, const QRect& output) {
    const QRect covered = picture.intersected(output);
    const QRect bands[] = {
        {output.left(), output.top(), output.width(), covered.top() - output.top()},
        {output.left(), covered.bottom() + 1, output.width(), output.bottom() - covered.bottom()},
        {output.left(), covered.top(), covered.left() - output.left(), covered.height()},
        {covered.right() + 1, covered.top(), output.right() - covered.right(), covered.height()},
    };
    gl.glClearColor(0, 0, 0, 1);
    gl.glEnable(GL_SCISSOR_TEST);
    for (const QRect& band : bands) {
        if (!band.isEmpty()) {
            gl.glScissor(band.x(), band.y(), band.width(), band.height());
            gl.glClear(GL_COLOR_BUFFER_BIT);
        }
    }
    gl.glDisable(GL_SCISSOR_TEST);
}

// Converted straight into the unpack buffer, bottom row first, as GL counts rows. The buffer is
// kept rather than orphaned: the renderer waits for each frame to complete, so the last upload
// from it is over, and fresh storage every frame costs a software driver page faults and clearing.
bool PlainVideoPainter::upload(const CompositionRecipe::Layer& layer, QSize picture) {
    const AVFrame* const source = picture == QSize(layer.image->width, layer.image->height)
                                      ? layer.image.get()
                                      : minifier.minify(*layer.image, picture);
    if (source == nullptr) {
        return false;
    }
    const AVFrame& frame = *source;
    const int pitch = picture.width() * 4;
    const GLsizeiptr bytes = GLsizeiptr(pitch) * picture.height();
    if (unpack == 0) {
        gl.glGenBuffers(1, &unpack);
    }
    gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpack);
    if (unpackBytes != bytes) {
        gl.glBufferData(GL_PIXEL_UNPACK_BUFFER, bytes, nullptr, GL_STREAM_DRAW);
        unpackBytes = bytes;
    }
    auto* mapped = static_cast<std::uint8_t*>(
        gl.glMapBufferRange(GL_PIXEL_UNPACK_BUFFER, 0, bytes, GL_MAP_WRITE_BIT));
    std::uint8_t* const bottomRow = mapped + std::ptrdiff_t(pitch) * (picture.height() - 1);
    const bool bgra = !context.isOpenGLES();
    const bool converted =
        mapped != nullptr && (layer.recolour == CompositionRecipe::Recolour::green
                                  ? green.convert(frame, bottomRow, -pitch, bgra)
                                  : converter.convert(frame, bottomRow, -pitch, bgra));
    if (mapped != nullptr) {
        gl.glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
    }
    if (converted) {
        allocate(picture);
        gl.glBindTexture(GL_TEXTURE_2D, texture);
        gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, picture.width(), picture.height(),
                           uploadFormat(), GL_UNSIGNED_BYTE, nullptr);
    }
    gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    return converted;
}

bool PlainVideoPainter::draw(const CompositionRecipe& recipe, GLuint framebuffer) {
    const CompositionRecipe::Layer& layer = recipe.layers[0];
    gl.glActiveTexture(GL_TEXTURE0);
    // Shown smaller than it is both ways, the frame is averaged down to its placement and drawn
    // one to one.
    const QSize frameSize(layer.image->width, layer.image->height);
    const QSize placed = layer.placement.size().toSize();
    const QSize picture = placed.width() < frameSize.width() && placed.height() < frameSize.height()
                              ? placed
                              : frameSize;
    // The same frame drawn again at the same size (a refresh of the view, a resize that keeps
    // the frame's size) is in the texture already.
    if (layer.image != uploaded || layer.recolour != uploadedRecolour || picture != size) {
        uploaded.reset();
        if (!upload(layer, picture)) {
            return false;
        }
        uploaded = layer.image;
        uploadedRecolour = layer.recolour;
    }

    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    if (!context.isOpenGLES()) {
        gl.glDisable(framebufferSrgb);
    }
    gl.glDisable(GL_BLEND);
    gl.glViewport(0, 0, recipe.output.width(), recipe.output.height());
    const QRect placement = layer.placement.toRect();
    clearAround(placement, QRect(QPoint(0, 0), recipe.output));
    // One picture pixel per output pixel needs no filtering; nearest sampling maps each output
    // pixel to the picture pixel under its centre, as the program does.
    const bool unscaled = placement.size() == picture;
    const GLint filter =
        unscaled || layer.sampling == CompositionRecipe::Sampling::nearest ? GL_NEAREST : GL_LINEAR;
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    program.bind();
    program.setUniformValue("placement",
                            QVector4D(float(placement.x()), float(placement.y()),
                                      float(placement.width()), float(placement.height())));
    program.setUniformValue("outputSize", QSizeF(recipe.output));
    vertexArray.bind();
    gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    return true;
}
