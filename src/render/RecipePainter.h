#pragma once

#include "compose/CompositionRecipe.h"

#include <QImage>
#include <QOpenGLExtraFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class PlainVideoPainter;
class QOpenGLContext;

// Executes composition recipes with OpenGL 3.3 core / ES 3.0 in one pass per layer, at the
// output's size: each fragment samples the picture's planes where it falls in the source, converts
// 4:2:0 through the colour matrix and range it signals, recolours for green displays and writes
// linear light, which the sRGB framebuffer encodes (or the program, for a target that cannot).
// The planes go up through pixel-buffer objects into textures kept from frame to frame.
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

    // How a picture is drawn: by the layer programs, or as a plain picture converted on the CPU
    // and drawn as a plain texture (PlainVideoPainter), which a software rasterizer does far
    // more cheaply and which equals the programs' picture up to rounding, the filtering of the
    // 4:2:0 chroma and, scaled on a green display, recolouring before filtering rather than
    // after.
    enum class Path { programs, plain };

    // Whether the HUD keyer compiles here: the camera views need it.
    bool keying();
    // Draws the recipe into `framebuffer` (0 .. output size), a plain picture the plain way when
    // `allowed` says so; the path taken, none when a picture has no usable pixels or a keyed
    // layer cannot be keyed.
    std::optional<Path> draw(const CompositionRecipe& recipe, GLuint framebuffer,
                             Path allowed = Path::programs);
    // The recipe drawn into an offscreen sRGB framebuffer, as sRGB pixels, top row first; a null
    // image when it cannot be drawn. The framebuffer is kept for the next one.
    // Always through the programs, so that saved pictures do not change with the path.
    QImage render(const CompositionRecipe& recipe);
    // Lets go of the offscreen framebuffer and its picture-sized texture.
    void releaseOffscreen();

private:
    struct Texture {
        GLuint id = 0;
        QSize size;
        GLenum internalFormat = 0;
    };
    // One layer's planes, and the unpack buffer they go up through.
    struct Picture {
        Texture planes[2];
        GLuint unpack = 0;
    };
    enum class Planes { nv12 = 0, rgba = 1 };
    struct Variant {
        Planes planes;
        CompositionRecipe::Sampling sampling;
        CompositionRecipe::Recolour recolour;
        bool encode;
        bool key;
        int turn = 0;
        bool warping = false;
        auto operator<=>(const Variant&) const = default;
    };

    QOpenGLShaderProgram* program(Variant variant);
    std::optional<Planes> upload(const AVFrame& frame, Picture& picture);
    void allocate(Texture& texture, GLenum internalFormat, QSize size);
    void paint(const CompositionRecipe::Layer& layer, const AVFrame& frame, Planes planes,
               const Picture& picture, bool encode, QSize output);
    void release(Texture& texture);
    // The colour encoding of what `framebuffer` stores (GL_SRGB or GL_LINEAR); leaves it bound.
    GLint encoding(GLuint framebuffer);

    QOpenGLContext& context;
    QOpenGLExtraFunctions& gl;
    QOpenGLVertexArrayObject vertexArray;
    // Compiled on first use; a variant that fails to compile stays null.
    std::map<Variant, std::unique_ptr<QOpenGLShaderProgram>> programs;
    std::vector<Picture> pictures;
    std::unique_ptr<PlainVideoPainter> plain; // none when its program does not compile
    Texture offscreen;
    GLuint offscreenFramebuffer = 0;
};
