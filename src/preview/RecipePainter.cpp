/*
 * Draws a recipe of stacked layers with OpenGL. compose() first converts each layer's video frame
 * into an upright texture of its own, then blends these in recipe order into one composed texture,
 * which present() draws to a framebuffer and read() copies to an image. Blending works on linear,
 * premultiplied colour: the textures are sRGB, so GL encodes on writing and decodes on sampling.
 * Textures are kept between calls and replaced when their size or format changes. The OpenGL
 * context must be current for each of these calls and for the destructor, and present() and read()
 * need a successful compose() before them.
 */
#include "preview/RecipePainter.h"

#include "preview/ImmersivePrograms.h"
#include "track/GreenTransfer.h"

#include <QMatrix3x3>
#include <QOpenGLContext>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/pixfmt.h>
}

namespace {

// A triangle that covers the whole viewport; no vertex buffers needed.
constexpr const char* vertexSource = R"(
void main() {
    vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The colour functions every fragment program shares: sRGB transfer extended to negative values,
// and premultiplication.
constexpr const char* colourSource = R"(
vec3 srgbToLinear(vec3 c) {
    vec3 a = abs(c);
    vec3 curve = pow((a + 0.055) / 1.055, vec3(2.4));
    return sign(c) * mix(curve, a / 12.92, vec3(lessThanEqual(a, vec3(0.04045))));
}
vec3 linearToSrgb(vec3 c) {
    vec3 a = abs(c);
    vec3 curve = 1.055 * pow(a, vec3(1.0 / 2.4)) - 0.055;
    return sign(c) * mix(curve, a * 12.92, vec3(lessThanEqual(a, vec3(0.0031308))));
}
vec4 unpremultiply(vec4 p) { return p.a > 0.0 ? vec4(p.rgb / p.a, p.a) : vec4(0.0); }
vec4 premultiply(vec4 p) { return vec4(p.rgb * p.a, p.a); }
)";

// One source pixel per fragment, turned upside down so that the converted picture has its origin
// at the bottom left like the output, and turned upright by `turn` degrees clockwise. Planes:
// 0 = NV12, 1 = three planes, 2 = straight RGBA. With HUD_KEYER the HUD's black is keyed out.
constexpr const char* convertSource = R"(
uniform int planes;
uniform int turn;
uniform sampler2D plane0;
uniform sampler2D plane1;
uniform sampler2D plane2;
uniform mat3 yuvToRgb;
uniform vec3 yuvOffset;
uniform int recolouring;
out vec4 fragColor;

#ifdef GREEN_KERNEL
vec4 enhanceGreen(vec4 pixel) {
    vec3 color = linearToSrgb(unpremultiply(pixel).rgb);
    vec3 restored = srgbToLinear(greenTransfer(color));
    return premultiply(vec4(restored, pixel.a));
}
#endif

vec4 greenMatrix(vec4 pixel) {
    vec4 straight = unpremultiply(pixel);
    float luma = dot(straight.rgb, vec3(0.299, 0.587, 0.114));
    return premultiply(vec4(vec3(0.051, 1.0, 0.112) * luma, straight.a));
}

// The source texel (rows from the top) shown at an upright fragment (rows from the bottom).
ivec2 sourceTexel(ivec2 at, ivec2 size) {
    if (turn == 90) {
        return ivec2(size.x - 1 - at.y, size.y - 1 - at.x);
    }
    if (turn == 180) {
        return ivec2(size.x - 1 - at.x, at.y);
    }
    if (turn == 270) {
        return at.yx;
    }
    return ivec2(at.x, size.y - 1 - at.y);
}

void main() {
    ivec2 size = textureSize(plane0, 0);
    ivec2 texel = sourceTexel(ivec2(gl_FragCoord.xy), size);
    vec2 uv = (vec2(texel) + 0.5) / vec2(size);
    vec4 pixel;
    if (planes == 2) {
        vec4 c = texelFetch(plane0, texel, 0);
        pixel = premultiply(vec4(srgbToLinear(c.rgb), c.a));
    } else {
        vec2 chroma = planes == 0 ? texture(plane1, uv).rg
                                  : vec2(texture(plane1, uv).r, texture(plane2, uv).r);
        vec3 yuv = vec3(texelFetch(plane0, texel, 0).r, chroma);
        pixel = vec4(srgbToLinear(clamp(yuvToRgb * (yuv - yuvOffset), 0.0, 1.0)), 1.0);
    }
#if defined(HUD_KEYER)
    fragColor = transparentHUD(pixel);
#elif defined(GREEN_KERNEL)
    fragColor = recolouring == 1 ? enhanceGreen(pixel) : pixel;
#else
    fragColor = recolouring == 2 ? greenMatrix(pixel) : pixel;
#endif
}
)";

// Places the converted picture at `origin` scaled by `scale`; outside it the black background
// stays. With SHARP, each source pixel becomes a flat block whose edges blend over one output
// pixel, and the kernel paints the outside black itself. With `warping`, the placed picture is
// the converted one seen through the homography `warp` (placed to converted pixels).
constexpr const char* placeSource = R"(
uniform sampler2D picture;
uniform vec2 origin;
uniform vec2 scale;
uniform vec2 size;
uniform bool warping;
uniform mat3 warp;
out vec4 fragColor;

void main() {
    vec2 site = (gl_FragCoord.xy - origin) / scale;
    if (site.x < 0.0 || site.y < 0.0 || site.x >= size.x || site.y >= size.y) {
#ifdef SHARP
        fragColor = vec4(0.0, 0.0, 0.0, 1.0);
        return;
#else
        discard;
#endif
    }
#ifdef SHARP
    vec2 pixel = site - 0.5;
    vec2 blend = clamp((fract(pixel) - 0.5) * scale + 0.5, 0.0, 1.0);
    vec2 point = clamp(floor(pixel) + blend + 0.5, vec2(0.5), size - 0.5);
    fragColor = texture(picture, point / size);
#else
    if (warping) {
        vec3 p = warp * vec3(site, 1.0);
        site = p.xy / p.z;
    }
    fragColor = texture(picture, site / size);
#endif
}
)";

// Sampling `composed` yields linear values, so they are encoded by hand for a target written with
// the sRGB conversion off. Texels are fetched one to one, without scaling.
constexpr const char* presentSource = R"(
uniform sampler2D composed;
out vec4 fragColor;

void main() {
    vec4 c = texelFetch(composed, ivec2(gl_FragCoord.xy), 0);
    fragColor = vec4(linearToSrgb(c.rgb), c.a);
}
)";

// The version line has to be the first thing in a shader, so program() puts this before the
// defines and the shared functions. ES has no default float precision in fragment shaders, hence
// the precision lines.
QByteArray header(const QOpenGLContext& context) {
    return context.isOpenGLES()
               ? QByteArrayLiteral(
                     "#version 300 es\nprecision highp float;\nprecision highp int;\n")
               : QByteArrayLiteral("#version 330 core\n");
}

// Null when a shader does not compile or the program does not link; create() decides which
// programs it can do without. `fragment` may begin with defines but must not carry a version line
// of its own.
std::unique_ptr<QOpenGLShaderProgram> program(const QOpenGLContext& context,
                                              const QByteArray& fragment) {
    auto result = std::make_unique<QOpenGLShaderProgram>();
    const QByteArray top = header(context);
    if (!result->addShaderFromSourceCode(QOpenGLShader::Vertex, top + vertexSource) ||
        !result->addShaderFromSourceCode(QOpenGLShader::Fragment, top + colourSource + fragment) ||
        !result->link()) {
        return nullptr;
    }
    return result;
}

// Video levels to R'G'B': the BT.709 matrix when the stream says so, BT.601 otherwise; limited
// range unless the stream signals full range.
void setColourMatrix(QOpenGLShaderProgram& program, const AVFrame& frame) {
    const bool bt709 = frame.colorspace == AVCOL_SPC_BT709;
    const bool full = frame.color_range == AVCOL_RANGE_JPEG || frame.format == AV_PIX_FMT_YUVJ420P;
    const float kr = bt709 ? 0.2126f : 0.299f;
    const float kb = bt709 ? 0.0722f : 0.114f;
    // The three luma weights add up to 1: for BT.601, 1 - 0.299 - 0.114 = 0.587.
    const float kg = 1 - kr - kb;
    // Limited range spans 219 levels for luma (16 to 235) and 224 for chroma (16 to 240); these
    // factors stretch them to the full 255.
    const float ys = full ? 1.0f : 255.0f / 219.0f;
    const float cs = full ? 1.0f : 255.0f / 224.0f;
    // Row by row R, G, B, with the columns Y, Cb, Cr, the order QMatrix3x3 reads. For full-range
    // BT.601 this gives R = Y + 1.402 Cr, G = Y - 0.344 Cb - 0.714 Cr and B = Y + 1.772 Cb.
    const float rows[9] = {ys,
                           0,
                           2 * (1 - kr) * cs,
                           ys,
                           -2 * kb * (1 - kb) / kg * cs,
                           -2 * kr * (1 - kr) / kg * cs,
                           ys,
                           2 * (1 - kb) * cs,
                           0};
    program.setUniformValue("yuvToRgb", QMatrix3x3(rows));
    // Taken off before the matrix is applied: black sits at 16 in limited range, and chroma is
    // neutral at 128. Limited white then comes out as (235 - 16) / 219 = 1.
    program.setUniformValue("yuvOffset", full ? 0.0f : 16.0f / 255.0f, 128.0f / 255.0f,
                            128.0f / 255.0f);
}

constexpr GLenum framebufferSrgb = 0x8DB9; // GL_FRAMEBUFFER_SRGB, desktop GL only

} // namespace

std::unique_ptr<RecipePainter> RecipePainter::create(QOpenGLContext& context) {
    auto painter = std::make_unique<RecipePainter>(context);
    // The pieces are joined in order of use: the define turns on the branch in convertSource, and
    // greenTransfer must be declared before that branch calls it. The keyer below is placed the
    // same way.
    const QByteArray green =
        QByteArrayLiteral("#define GREEN_KERNEL 1\n") + GreenTransfer::glsl + convertSource;
    painter->convertProgram = program(context, convertSource);
    painter->greenProgram = program(context, green);
    painter->placeProgram = program(context, placeSource);
    painter->sharpProgram = program(context, QByteArrayLiteral("#define SHARP 1\n") + placeSource);
    painter->presentProgram = program(context, presentSource);
    painter->keyProgram = program(context, QByteArrayLiteral("#define HUD_KEYER 1\n") +
                                               ImmersivePrograms::keyer + convertSource);
    painter->hudProgram = program(context, ImmersivePrograms::hudScaler);
    // The other programs are optional. Without the green one convert() uses the plain matrix
    // recolouring, without the sharp or HUD one place() uses the ordinary sampler, and without the
    // key one compose() refuses recipes that have a keyed layer.
    if (!painter->convertProgram || !painter->placeProgram || !painter->presentProgram ||
        !painter->vertexArray.create()) {
        return nullptr;
    }
    return painter;
}

// Keeps references to the context and to its function table, so the context must outlive the
// painter.
RecipePainter::RecipePainter(QOpenGLContext& context)
    : context(context), gl(*context.extraFunctions()) {}

// GL names are freed in the current context. A framebuffer that was never generated is 0, which GL
// ignores on deletion.
RecipePainter::~RecipePainter() {
    for (auto& picture : pictures) {
        for (auto& plane : picture.planes) {
            release(plane);
        }
        release(picture.converted);
        gl.glDeleteFramebuffers(1, &picture.framebuffer);
    }
    release(composed);
    gl.glDeleteFramebuffers(1, &composedFramebuffer);
}

void RecipePainter::release(Texture& texture) {
    if (texture.id != 0) {
        gl.glDeleteTextures(1, &texture.id);
    }
    // Size and format are cleared along with the name, so allocate() cannot take the texture for
    // one that still fits.
    texture = {};
}

// Keeps a texture that already fits, with its contents and filters. Otherwise it makes a new one,
// because storage from glTexStorage2D cannot be resized. The texture is bound only when newly
// made, so callers that need it bound do that themselves.
void RecipePainter::allocate(Texture& texture, GLenum internalFormat, QSize size) {
    if (texture.id != 0 && texture.size == size && texture.internalFormat == internalFormat) {
        return;
    }
    release(texture);
    gl.glGenTextures(1, &texture.id);
    gl.glBindTexture(GL_TEXTURE_2D, texture.id);
    gl.glTexStorage2D(GL_TEXTURE_2D, 1, internalFormat, size.width(), size.height());
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    texture.size = size;
    texture.internalFormat = internalFormat;
}

// Copies one plane into its texture; GL has read `data` by the time this returns, so the frame may
// be freed afterwards.
void RecipePainter::upload(Texture& texture, GLenum internalFormat, GLenum format, QSize size,
                           const std::uint8_t* data, int linesize, int bytesPerPixel) {
    allocate(texture, internalFormat, size);
    gl.glBindTexture(GL_TEXTURE_2D, texture.id);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Decoder rows are often padded, and GL counts a row in pixels: a two-byte chroma plane 960
    // texels wide with a linesize of 1984 has a row length of 992. Alignment 1 keeps GL from
    // rounding the rows up further.
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, linesize / bytesPerPixel);
    gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size.width(), size.height(), format,
                       GL_UNSIGNED_BYTE, data);
    // The row length is state of the whole context; left set, it would skew later uploads by
    // others. 0 means the width of the upload.
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

// compose() turns this on for its drawing and off again on each way out, so that later drawing,
// present() included, is written unconverted.
void RecipePainter::setFramebufferEncoding(bool on) {
    // ES always encodes into sRGB attachments; desktop GL only when asked to.
    if (!context.isOpenGLES()) {
        on ? gl.glEnable(framebufferSrgb) : gl.glDisable(framebufferSrgb);
    }
}

// Uploads the layer's planes and draws them upright into picture.converted. Expects `layer.image`
// to be set, and the key program to exist if the layer has a key; compose() checks both first. On
// false the picture may be partly updated and is not to be placed.
bool RecipePainter::convert(const CompositionRecipe::Layer& layer, Picture& picture) {
    const AVFrame& source = *layer.image;
    const CompositionRecipe::Recolour recolour = layer.recolour;
    std::shared_ptr<AVFrame> downloaded;
    const AVFrame* frame = &source;
    // A hardware frame has its pixels in device memory, so they are copied to a software frame
    // first. `downloaded` owns that copy until the uploads are done.
    if (source.hw_frames_ctx != nullptr) {
        downloaded.reset(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
        if (!downloaded || av_hwframe_transfer_data(downloaded.get(), &source, 0) < 0) {
            return false;
        }
        // The transfer brings over pixels, not these tags. setColourMatrix() reads them from
        // `frame`, and without them a BT.709 or full-range stream would be treated as limited
        // BT.601.
        downloaded->colorspace = source.colorspace;
        downloaded->color_range = source.color_range;
        frame = downloaded.get();
    }
    const QSize size(frame->width, frame->height);
    // Chroma has half the resolution, rounded up so that an odd last column or row keeps its
    // sample: 1919 x 1079 gives 960 x 540.
    const QSize chroma((frame->width + 1) / 2, (frame->height + 1) / 2);
    if (size.isEmpty()) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        // A negative linesize means rows stored bottom up, which GL's row length cannot express.
        if (frame->linesize[i] < 0) {
            return false;
        }
    }
    int planes = 0;
    switch (frame->format) {
    case AV_PIX_FMT_NV12:
        upload(picture.planes[0], GL_R8, GL_RED, size, frame->data[0], frame->linesize[0], 1);
        // Cb and Cr alternate in this plane, so a pair becomes one two-channel texel.
        upload(picture.planes[1], GL_RG8, GL_RG, chroma, frame->data[1], frame->linesize[1], 2);
        planes = 0;
        break;
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
        upload(picture.planes[0], GL_R8, GL_RED, size, frame->data[0], frame->linesize[0], 1);
        upload(picture.planes[1], GL_R8, GL_RED, chroma, frame->data[1], frame->linesize[1], 1);
        upload(picture.planes[2], GL_R8, GL_RED, chroma, frame->data[2], frame->linesize[2], 1);
        planes = 1;
        break;
    case AV_PIX_FMT_RGBA:
        upload(picture.planes[0], GL_RGBA8, GL_RGBA, size, frame->data[0], frame->linesize[0], 4);
        planes = 2;
        break;
    default:
        return false;
    }

    // Any other angle, -90 or 450 for example, is drawn unturned.
    const int turn = layer.turn == 90 || layer.turn == 180 || layer.turn == 270 ? layer.turn : 0;
    // A quarter turn swaps the sides: 1280 x 720 becomes 720 x 1280.
    const QSize upright = turn % 180 != 0 ? size.transposed() : size;
    allocate(picture.converted, GL_SRGB8_ALPHA8, upright);
    if (picture.framebuffer == 0) {
        gl.glGenFramebuffers(1, &picture.framebuffer);
    }
    // Attached anew each time, because allocate() may have replaced the texture.
    gl.glBindFramebuffer(GL_FRAMEBUFFER, picture.framebuffer);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                              picture.converted.id, 0);

    // The green kernel is used only when its program was built; otherwise green falls to the
    // matrix, value 2 of `recolouring` below. A key takes precedence over both, and its shader
    // branch does not look at `recolouring`.
    const bool kernel = recolour == CompositionRecipe::Recolour::green && greenProgram;
    QOpenGLShaderProgram& program = layer.key ? *keyProgram
                                    : kernel  ? *greenProgram
                                              : *convertProgram;
    program.bind();
    program.setUniformValue("turn", turn);
    if (layer.key) {
        program.setUniformValue("singleGreen", layer.key->singleGreen ? 1.0f : 0.0f);
        program.setUniformValue("opacity", float(layer.key->opacity));
    }
    program.setUniformValue("planes", planes);
    program.setUniformValue("recolouring", recolour == CompositionRecipe::Recolour::none ? 0
                                           : kernel                                      ? 1
                                                                                         : 2);
    setColourMatrix(program, *frame);
    // A plane that the format lacks may have no texture or one left from an earlier frame. The
    // shader chooses by `planes` and does not sample it.
    for (int i = 0; i < 3; ++i) {
        gl.glActiveTexture(GL_TEXTURE0 + i);
        gl.glBindTexture(GL_TEXTURE_2D, picture.planes[i].id);
        program.setUniformValue(QByteArray("plane" + QByteArray::number(i)).constData(), i);
    }
    // place() and placeHud() bind their texture without choosing a unit and tell the shader unit
    // 0.
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glViewport(0, 0, upright.width(), upright.height());
    // The triangle covers the whole viewport and replaces the old picture, so no clear is needed,
    // but blending would let the previous frame show through.
    gl.glDisable(GL_BLEND);
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);
    return true;
}

void RecipePainter::place(const CompositionRecipe::Layer& layer, const Picture& picture) {
    if (layer.sampling == CompositionRecipe::Sampling::hud && hudProgram) {
        placeHud(layer, picture);
        return;
    }
    // Without its program a sharp layer is drawn with linear filtering. With it, the area outside
    // the placement is painted opaque black, which covers the layers placed before it.
    const bool sharp = layer.sampling == CompositionRecipe::Sampling::sharp && sharpProgram;
    QOpenGLShaderProgram& program = sharp ? *sharpProgram : *placeProgram;
    const QSizeF size(picture.converted.size);
    program.bind();
    program.setUniformValue("picture", 0);
    // The shader measures from gl_FragCoord, so the placement counts y upwards from the bottom of
    // the output. With a 640 x 360 picture placed at (100, 50) in 1280 x 720, the scale is 2 and
    // the fragment at (300.5, 150.5) reads picture position (100.25, 50.25).
    program.setUniformValue("origin", QPointF(layer.placement.topLeft()));
    program.setUniformValue("scale", QSizeF(layer.placement.width() / size.width(),
                                            layer.placement.height() / size.height()));
    program.setUniformValue("size", size);
    if (!sharp) {
        // Set for each layer, as uniforms persist in the program and the last layer's warp would
        // otherwise stay on. The sharp and HUD paths take no warp.
        program.setUniformValue("warping", layer.warp.has_value());
        if (layer.warp) {
            float rows[9];
            // QMatrix3x3 reads the nine values row by row.
            std::copy(layer.warp->begin(), layer.warp->end(), rows);
            program.setUniformValue("warp", QMatrix3x3(rows));
        }
    }
    gl.glBindTexture(GL_TEXTURE_2D, picture.converted.id);
    // Filters belong to the texture, which is reused from frame to frame, so they are set each
    // time rather than left as the previous recipe had them.
    const GLint filter =
        layer.sampling == CompositionRecipe::Sampling::nearest ? GL_NEAREST : GL_LINEAR;
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);
}

void RecipePainter::placeHud(const CompositionRecipe::Layer& layer, const Picture& picture) {
    const QSizeF size(picture.converted.size);
    const QRectF& box = layer.placement;
    // Picture pixels per output pixel. With a picture 480 wide in a box at x = 100 and 960 wide,
    // the step is 0.5 and the origin below is -50, so output 100 falls on picture 0 and output
    // 1060 on 480. The box must not be empty, as its size divides.
    const QPointF step(size.width() / box.width(), size.height() / box.height());
    hudProgram->bind();
    hudProgram->setUniformValue("picture", 0);
    hudProgram->setUniformValue("size", size);
    hudProgram->setUniformValue("origin", QPointF(-box.x() * step.x(), -box.y() * step.y()));
    hudProgram->setUniformValue("samplingStep", step);
    hudProgram->setUniformValue("extent", float(box.left()), float(box.top()),
                                float(box.right()), float(box.bottom()));
    gl.glBindTexture(GL_TEXTURE_2D, picture.converted.id);
    // The merged middle taps rely on linear filtering.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);
}

// Converts all layers before it binds the output, because convert() binds its own framebuffer,
// changes the viewport and turns blending off. If a layer fails, the composed picture of the last
// success is still untouched.
bool RecipePainter::compose(const CompositionRecipe& recipe) {
    if (recipe.output.isEmpty()) {
        return false;
    }
    // A core profile draws nothing without a bound vertex array, even when the shader makes its
    // own corners. convert() and place() rely on this one.
    vertexArray.bind();
    setFramebufferEncoding(true);
    // Grows but never shrinks, so a shorter recipe leaves the spare textures for later. A slot
    // belongs to a position in the recipe: layers of different sizes that trade places get new
    // textures.
    if (pictures.size() < recipe.layers.size()) {
        pictures.resize(recipe.layers.size());
    }
    for (std::size_t i = 0; i < recipe.layers.size(); ++i) {
        const auto& layer = recipe.layers[i];
        // The order matters: convert() dereferences the image and, for a keyed layer, the key
        // program.
        if (!layer.image || (layer.key && !keyProgram) || !convert(layer, pictures[i])) {
            setFramebufferEncoding(false);
            return false;
        }
    }

    allocate(composed, GL_SRGB8_ALPHA8, recipe.output);
    if (composedFramebuffer == 0) {
        gl.glGenFramebuffers(1, &composedFramebuffer);
    }
    gl.glBindFramebuffer(GL_FRAMEBUFFER, composedFramebuffer);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, composed.id, 0);
    gl.glViewport(0, 0, recipe.output.width(), recipe.output.height());
    // Opaque black, so that the output stays opaque under blending: a + (1 - a) * 1 = 1.
    gl.glClearColor(0, 0, 0, 1);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    gl.glEnable(GL_BLEND);
    // The colours already carry their alpha, hence the factor of one. Half-transparent white over
    // black adds 0.5; multiplying by alpha again would leave 0.25.
    gl.glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    // Later layers cover earlier ones.
    for (std::size_t i = 0; i < recipe.layers.size(); ++i) {
        place(recipe.layers[i], pictures[i]);
    }
    gl.glDisable(GL_BLEND);
    setFramebufferEncoding(false);
    return true;
}

// Draws at the composed size from the lower left corner, so a larger target keeps its other pixels
// and a smaller one cuts the picture off. Relies on compose() having left sRGB encoding off, as
// the shader encodes by itself.
void RecipePainter::present(GLuint framebuffer) {
    vertexArray.bind();
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.glViewport(0, 0, composed.size.width(), composed.size.height());
    presentProgram->bind();
    presentProgram->setUniformValue("composed", 0);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, composed.id);
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);
}

QImage RecipePainter::read() {
    QImage image(composed.size, QImage::Format_RGBA8888);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, composedFramebuffer);
    // Four bytes a pixel make each row a multiple of 4, so GL adds no padding and the rows match
    // those of the QImage.
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.glReadPixels(0, 0, composed.size.width(), composed.size.height(), GL_RGBA, GL_UNSIGNED_BYTE,
                    image.bits());
    // GL returns the bottom row first, while QImage starts at the top.
    return image.mirrored();
}
