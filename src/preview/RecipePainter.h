#pragma once

#include "preview/CompositionRecipe.h"

#include <QImage>
#include <QOpenGLExtraFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <memory>
#include <vector>

class QOpenGLContext;

// Executes composition recipes with OpenGL 3.3 core / ES 3.0: each picture is converted once to
// premultiplied linear RGBA (4:2:0 through the colour matrix and range it signals, recoloured
// for green displays), then placed in an sRGB framebuffer over black with the recipe's sampling.
// Lives on one thread with its context current for every call, destruction included.
class RecipePainter {
public:
    // None when the programs every recipe needs do not compile; the sharp and green kernels are
    // optional and fall back to linear sampling and the colour matrix.
    static std::unique_ptr<RecipePainter> create(QOpenGLContext& context);
    explicit RecipePainter(QOpenGLContext& context);
    ~RecipePainter();
    RecipePainter(const RecipePainter&) = delete;
    RecipePainter& operator=(const RecipePainter&) = delete;

    bool keying() const { return keyProgram != nullptr; }
    // Composes into the painter's framebuffer; false when a picture has no usable pixels or a
    // keyed layer cannot be keyed.
    bool compose(const CompositionRecipe& recipe);
    // Copies the last composition, sRGB-encoded, into `framebuffer` of the same size.
    void present(GLuint framebuffer);
    // The last composition as sRGB pixels, top row first.
    QImage read();

private:
    struct Texture {
        GLuint id = 0;
        QSize size;
        GLenum internalFormat = 0;
    };
    struct Picture {
        Texture planes[3];
        Texture converted;
        GLuint framebuffer = 0;
    };

    bool convert(const CompositionRecipe::Layer& layer, Picture& picture);
    void place(const CompositionRecipe::Layer& layer, const Picture& picture);
    void placeHud(const CompositionRecipe::Layer& layer, const Picture& picture);
    void upload(Texture& texture, GLenum internalFormat, GLenum format, QSize size,
                const std::uint8_t* data, int linesize, int bytesPerPixel);
    void allocate(Texture& texture, GLenum internalFormat, QSize size);
    void setFramebufferEncoding(bool on);
    void release(Texture& texture);

    QOpenGLContext& context;
    QOpenGLExtraFunctions& gl;
    QOpenGLVertexArrayObject vertexArray;
    std::unique_ptr<QOpenGLShaderProgram> convertProgram;
    std::unique_ptr<QOpenGLShaderProgram> greenProgram;
    std::unique_ptr<QOpenGLShaderProgram> placeProgram;
    std::unique_ptr<QOpenGLShaderProgram> sharpProgram;
    std::unique_ptr<QOpenGLShaderProgram> presentProgram;
    // The camera views' HUD programs; without the keyer there is no camera view.
    std::unique_ptr<QOpenGLShaderProgram> keyProgram;
    std::unique_ptr<QOpenGLShaderProgram> hudProgram;
    std::vector<Picture> pictures;
    Texture composed;
    GLuint composedFramebuffer = 0;
};
