/*
 * Draws a decoded 4:2:0 frame into a window through its own OpenGL context and waits until the GPU
 * has finished. The factory builds the context, shader program and texture names, and hands out a
 * painter only if the context and program succeed. Each draw then uploads the planes, runs one
 * shader pass, swaps and blocks on a fence, so the call's duration includes the GPU work. Texture
 * storage is kept between draws and reallocated when the luma size changes.
 */
#include "FloorPainter.h"

#include "render/GLPreviewRenderer.h"

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLShaderProgram>
#include <QWindow>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

// No vertex buffer is needed: IDs 0, 1 and 2 give corners (0,0), (2,0) and (0,2), hence clip
// positions (-1,-1), (3,-1) and (-1,3), one triangle that covers the window. Flipping y puts the
// image's first row at the top.
constexpr const char* vertexSource = R"(#version 330 core
out vec2 uv;
void main() {
    vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    uv = vec2(corner.x, 1.0 - corner.y);
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

// NV12 carries both chroma values in plane1; planar frames use plane1 and plane2. 0.0627 is
// 16/255, the luma black level. mat3 takes columns, so the three triples are the Y, U and V
// contributions to RGB.
constexpr const char* fragmentSource = R"(#version 330 core
uniform sampler2D plane0;
uniform sampler2D plane1;
uniform sampler2D plane2;
uniform int nv12;
in vec2 uv;
out vec4 fragColor;
void main() {
    vec2 c = nv12 == 1 ? texture(plane1, uv).rg : vec2(texture(plane1, uv).r, texture(plane2, uv).r);
    vec3 yuv = vec3(texture(plane0, uv).r - 0.0627, c - 0.5);
    fragColor = vec4(mat3(1.164, 1.164, 1.164, 0.0, -0.392, 2.017, 1.596, -0.813, 0.0) * yuv, 1.0);
}
)";

} // namespace

FloorPainter::FloorPainter(QWindow& window) : window(window) {}

std::unique_ptr<FloorPainter> FloorPainter::create(QWindow& window) {
    std::unique_ptr<FloorPainter> painter(new FloorPainter(window));
    painter->context = std::make_unique<QOpenGLContext>();
    painter->context->setFormat(GLPreviewRenderer::surfaceFormat());
    // OpenGL ES is refused because the shaders are written for desktop GLSL 330 core.
    if (!painter->context->create() || !painter->context->makeCurrent(&window) ||
        painter->context->isOpenGLES()) {
        return nullptr;
    }
    painter->program = std::make_unique<QOpenGLShaderProgram>();
    if (!painter->program->addShaderFromSourceCode(QOpenGLShader::Vertex, vertexSource) ||
        !painter->program->addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentSource) ||
        !painter->program->link()) {
        return nullptr;
    }
    QOpenGLExtraFunctions& gl = *painter->context->extraFunctions();
    gl.glGenVertexArrays(1, &painter->vertexArray);
    gl.glGenTextures(3, painter->textures);
    painter->program->bind();
    // Sampler uniforms stay with the program, so binding plane0 to plane2 to units 0 to 2 once is
    // enough.
    for (int i = 0; i < 3; ++i) {
        painter->program->setUniformValue(QByteArray("plane" + QByteArray::number(i)).constData(),
                                          i);
    }
    return painter;
}

FloorPainter::~FloorPainter() {
    // GL objects can be deleted only while their context is current, so the program is released
    // here, ahead of the members' own destruction.
    if (context && context->makeCurrent(&window)) {
        QOpenGLExtraFunctions& gl = *context->extraFunctions();
        gl.glDeleteTextures(3, textures);
        gl.glDeleteVertexArrays(1, &vertexArray);
        program.reset();
        context->doneCurrent();
    }
}

bool FloorPainter::draw(const TrackFrame::Image& image, QSize size) {
    const bool nv12 = image->format == AV_PIX_FMT_NV12;
    if (!nv12 && image->format != AV_PIX_FMT_YUV420P && image->format != AV_PIX_FMT_YUVJ420P) {
        return false;
    }
    if (!context->makeCurrent(&window)) {
        return false;
    }
    QOpenGLExtraFunctions& gl = *context->extraFunctions();
    const QSize luma(image->width, image->height);
    // Rounds up so that an odd edge keeps its last chroma sample: 481 luma columns need 241.
    const QSize chroma((image->width + 1) / 2, (image->height + 1) / 2);
    const int planes = nv12 ? 2 : 3;
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int i = 0; i < planes; ++i) {
        const QSize s = i == 0 ? luma : chroma;
        const GLenum format = (nv12 && i == 1) ? GL_RG : GL_RED;
        const int bytes = (nv12 && i == 1) ? 2 : 1;
        gl.glActiveTexture(GL_TEXTURE0 + i);
        gl.glBindTexture(GL_TEXTURE_2D, textures[i]);
        // Row length counts texels, not bytes: an NV12 chroma stride of 640 bytes is 320 two-byte
        // texels. This skips any padding at the row ends.
        gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, image->linesize[i] / bytes);
        if (uploaded != luma) {
            gl.glTexImage2D(GL_TEXTURE_2D, 0, format == GL_RG ? GL_RG8 : GL_R8, s.width(),
                            s.height(), 0, format, GL_UNSIGNED_BYTE, image->data[i]);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        } else {
            gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, s.width(), s.height(), format,
                               GL_UNSIGNED_BYTE, image->data[i]);
        }
    }
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    uploaded = luma;
    gl.glBindFramebuffer(GL_FRAMEBUFFER, context->defaultFramebufferObject());
    gl.glViewport(0, 0, size.width(), size.height());
    program->bind();
    program->setUniformValue("nv12", nv12 ? 1 : 0);
    gl.glBindVertexArray(vertexArray);
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);
    context->swapBuffers(&window);
    GLsync fence = gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Waits at most one second, given in nanoseconds; a time-out or failed wait makes the draw
    // return false.
    const GLenum waited = gl.glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 1'000'000'000);
    gl.glDeleteSync(fence);
    return waited == GL_ALREADY_SIGNALED || waited == GL_CONDITION_SATISFIED;
}
