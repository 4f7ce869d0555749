#include "render/RecipePainter.h"

#include "render/GreenTransfer.h"
#include "render/ImmersivePrograms.h"
#include "render/PlainVideoPainter.h"

#include <QMatrix3x3>
#include <QOpenGLContext>
#include <cstring>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/pixfmt.h>
}

namespace {

// A triangle that covers the whole viewport; no vertex buffers needed. The output position
// reaches the fragments as a varying rather than through gl_FragCoord, whose orientation Mesa
// gets wrong when one program draws both into a window and into a framebuffer object.
constexpr const char* vertexSource = R"(
uniform vec2 outputSize;
out vec2 outputPosition;
void main() {
    vec2 corner = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    outputPosition = corner * outputSize;
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
)";

// sRGB transfer extended to negative values.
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
)";

// One layer, one fragment per output pixel, at `outputPosition` in output pixels from the bottom
// left. `site` is where the fragment falls in the picture, in picture pixels from the bottom
// left; the picture is the source turned upright by TURN degrees clockwise, and with WARPING
// seen through the homography `warp` (placed to upright pixels). Both are compiled in rather than
// uniforms: a software rasterizer runs every branch of a uniform condition for every fragment. The
// planes hold the source's top row first. PLANES: 0 = luma and interleaved chroma (NV12, and
// three-plane 4:2:0 interleaved on upload: one chroma sample per fragment rather than two),
// 1 = straight RGBA in an sRGB texture (filtered in linear light). SAMPLING: 0 = linear, 1 =
// nearest (texel centres, so 4:2:0 chroma still interpolates), 2 = sharp: each source pixel a flat
// block whose edges blend over one output pixel, opaque black outside; 3 = the HUD scaler.
// RECOLOUR: 0 = none, 1 = the green kernel, 2 = the green colour matrix. KEY: the HUD keyer makes
// black transparent. ENCODE: the target stores what it is given, so the program encodes sRGB
// itself; opaque video then skips linear light altogether.
constexpr const char* layerSource = R"(
uniform sampler2D plane0;
uniform sampler2D plane1;
uniform mat3 yuvToRgb;
uniform vec3 yuvOffset;
uniform vec2 origin;
uniform vec2 scale;
uniform vec2 size;
uniform mat3 warp;
in vec2 outputPosition;
out vec4 fragColor;

// Video that needs neither blending nor keying keeps its encoded colours all the way.
#define PASSTHROUGH (ENCODE && PLANES != 1 && RECOLOUR != 2 && !KEY && SAMPLING != 3)

// Texture coordinates of an upright picture point.
vec2 sourceUv(vec2 point) {
    vec2 p = point / size;
#if TURN == 90
    return vec2(1.0 - p.y, 1.0 - p.x);
#elif TURN == 180
    return vec2(1.0 - p.x, p.y);
#elif TURN == 270
    return p.yx;
#else
    return vec2(p.x, 1.0 - p.y);
#endif
}

// Premultiplied linear light of the picture at an upright point.
vec4 pictureAt(vec2 point) {
    vec2 uv = sourceUv(point);
#if PLANES == 1
    vec4 texel = texture(plane0, uv);
    float alpha = texel.a;
    vec3 linear = texel.rgb;
#if RECOLOUR == 1
    linear = srgbToLinear(greenTransfer(linearToSrgb(linear)));
#endif
#else
    float alpha = 1.0;
    vec2 chroma = texture(plane1, uv).rg;
#if SAMPLING == 1
    // At texel centres the luma is its texel: fetched, not filtered.
    float luma = texelFetch(plane0, ivec2(uv * vec2(textureSize(plane0, 0))), 0).r;
#else
    float luma = texture(plane0, uv).r;
#endif
    vec3 encoded = clamp(yuvToRgb * (vec3(luma, chroma) - yuvOffset), 0.0, 1.0);
#if RECOLOUR == 1
    encoded = greenTransfer(encoded);
#endif
#if PASSTHROUGH
    // Opaque video: the encoded colour is already what the target stores.
    return vec4(encoded, 1.0);
#endif
    vec3 linear = srgbToLinear(encoded);
#endif
#if RECOLOUR == 2
    linear = vec3(0.051, 1.0, 0.112) * dot(linear, vec3(0.299, 0.587, 0.114));
#endif
#if KEY
    return transparentHUD(vec4(linear * alpha, alpha));
#else
    return vec4(linear * alpha, alpha);
#endif
}

#if SAMPLING == 3
HUD_SCALER
#endif

void main() {
    vec2 site = (outputPosition - origin) / scale;
    if (site.x < 0.0 || site.y < 0.0 || site.x >= size.x || site.y >= size.y) {
#if SAMPLING == 2
        fragColor = vec4(0.0, 0.0, 0.0, 1.0);
        return;
#else
        discard;
#endif
    }
#if SAMPLING == 3
    vec4 colour = scaleHUD(outputPosition, -origin / scale, 1.0 / scale);
#else
#if WARPING
    vec3 seen = warp * vec3(site, 1.0);
    site = seen.xy / seen.z;
#endif
#if SAMPLING == 1
    vec2 point = floor(site) + 0.5;
#elif SAMPLING == 2
    vec2 pixel = site - 0.5;
    vec2 blend = clamp((fract(pixel) - 0.5) * scale + 0.5, 0.0, 1.0);
    vec2 point = clamp(floor(pixel) + blend + 0.5, vec2(0.5), size - 0.5);
#else
    vec2 point = site;
#endif
    vec4 colour = pictureAt(point);
#endif
#if ENCODE && !PASSTHROUGH
    fragColor = vec4(linearToSrgb(colour.rgb), colour.a);
#else
    fragColor = colour;
#endif
}
)";

QByteArray header(const QOpenGLContext& context) {
    return context.isOpenGLES()
               ? QByteArrayLiteral(
                     "#version 300 es\nprecision highp float;\nprecision highp int;\n")
               : QByteArrayLiteral("#version 330 core\n");
}

// Video levels to R'G'B': the BT.709 matrix when the stream says so, BT.601 otherwise; limited
// range unless the stream signals full range.
void setColourMatrix(QOpenGLShaderProgram& program, const AVFrame& frame) {
    const bool bt709 = frame.colorspace == AVCOL_SPC_BT709;
    const bool full = frame.color_range == AVCOL_RANGE_JPEG || frame.format == AV_PIX_FMT_YUVJ420P;
    const float kr = bt709 ? 0.2126f : 0.299f;
    const float kb = bt709 ? 0.0722f : 0.114f;
    const float kg = 1 - kr - kb;
    const float ys = full ? 1.0f : 255.0f / 219.0f;
    const float cs = full ? 1.0f : 255.0f / 224.0f;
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
    program.setUniformValue("yuvOffset", full ? 0.0f : 16.0f / 255.0f, 128.0f / 255.0f,
                            128.0f / 255.0f);
}

// The U and V planes of a three-plane 4:2:0 frame as one plane of pairs, rows tight.
void interleaveChroma(std::uint8_t* out, const AVFrame& frame, QSize chroma) {
    for (int y = 0; y < chroma.height(); ++y) {
        const std::uint8_t* u = frame.data[1] + std::ptrdiff_t(y) * frame.linesize[1];
        const std::uint8_t* v = frame.data[2] + std::ptrdiff_t(y) * frame.linesize[2];
        std::uint8_t* row = out + std::ptrdiff_t(y) * chroma.width() * 2;
        for (int x = 0; x < chroma.width(); ++x) {
            row[2 * x] = u[x];
            row[2 * x + 1] = v[x];
        }
    }
}

constexpr GLenum framebufferSrgb = 0x8DB9; // GL_FRAMEBUFFER_SRGB, desktop GL only
constexpr GLenum backLeft = 0x0402;        // GL_BACK_LEFT, desktop GL only

struct PlaneLayout {
    GLenum internalFormat;
    GLenum format;
    int bytesPerPixel;
    bool chroma;
};

} // namespace

std::unique_ptr<RecipePainter> RecipePainter::create(QOpenGLContext& context) {
    auto painter = std::make_unique<RecipePainter>(context);
    if (!painter->vertexArray.create()) {
        return nullptr;
    }
    for (const Planes planes : {Planes::nv12, Planes::rgba}) {
        for (const bool encode : {false, true}) {
            if (!painter->program({planes, CompositionRecipe::Sampling::linear,
                                   CompositionRecipe::Recolour::none, encode, false})) {
                return nullptr;
            }
        }
    }
    painter->plain = PlainVideoPainter::create(context);
    return painter;
}

bool RecipePainter::keying() {
    return program({Planes::nv12, CompositionRecipe::Sampling::linear,
                    CompositionRecipe::Recolour::none, false, true}) != nullptr;
}

RecipePainter::RecipePainter(QOpenGLContext& context)
    : context(context), gl(*context.extraFunctions()) {}

RecipePainter::~RecipePainter() {
    for (auto& picture : pictures) {
        for (auto& plane : picture.planes) {
            release(plane);
        }
        gl.glDeleteBuffers(1, &picture.unpack);
    }
    releaseOffscreen();
}

void RecipePainter::releaseOffscreen() {
    release(offscreen);
    if (offscreenFramebuffer != 0) {
        gl.glDeleteFramebuffers(1, &offscreenFramebuffer);
        offscreenFramebuffer = 0;
    }
}

QOpenGLShaderProgram* RecipePainter::program(Variant variant) {
    const auto found = programs.find(variant);
    if (found != programs.end()) {
        return found->second.get();
    }
    QByteArray defines = "#define PLANES " + QByteArray::number(int(variant.planes)) +
                         "\n#define SAMPLING " + QByteArray::number(int(variant.sampling)) +
                         "\n#define RECOLOUR " + QByteArray::number(int(variant.recolour)) +
                         "\n#define ENCODE " + QByteArray::number(int(variant.encode)) +
                         "\n#define KEY " + QByteArray::number(int(variant.key)) +
                         "\n#define TURN " + QByteArray::number(variant.turn) +
                         "\n#define WARPING " + QByteArray::number(int(variant.warping)) + "\n";
    // The green kernel and the HUD programs are optional: only their own variants carry them.
    QByteArray kernel =
        variant.recolour == CompositionRecipe::Recolour::green ? GreenTransfer::glsl : "";
    if (variant.key) {
        kernel += ImmersivePrograms::keyer;
    }
    QByteArray layer = layerSource;
    layer.replace("HUD_SCALER", variant.sampling == CompositionRecipe::Sampling::hud
                                    ? ImmersivePrograms::hudScaler
                                    : "");
    auto made = std::make_unique<QOpenGLShaderProgram>();
    const QByteArray top = header(context);
    if (!made->addShaderFromSourceCode(QOpenGLShader::Vertex, top + vertexSource) ||
        !made->addShaderFromSourceCode(QOpenGLShader::Fragment,
                                       top + defines + colourSource + kernel + layer) ||
        !made->link()) {
        made.reset();
    } else {
        made->bind();
        for (int i = 0; i < 2; ++i) {
            made->setUniformValue(QByteArray("plane" + QByteArray::number(i)).constData(), i);
        }
    }
    return (programs[variant] = std::move(made)).get();
}

void RecipePainter::release(Texture& texture) {
    if (texture.id != 0) {
        gl.glDeleteTextures(1, &texture.id);
    }
    texture = {};
}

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

// Copies the frame's planes into the picture's unpack buffer, freshly orphaned so that the copy
// never waits for the previous frame's upload, and updates the kept textures from it.
std::optional<RecipePainter::Planes> RecipePainter::upload(const AVFrame& source,
                                                           Picture& picture) {
    std::shared_ptr<AVFrame> downloaded;
    const AVFrame* frame = &source;
    if (source.hw_frames_ctx != nullptr) {
        downloaded.reset(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
        if (!downloaded || av_hwframe_transfer_data(downloaded.get(), &source, 0) < 0) {
            return std::nullopt;
        }
        frame = downloaded.get();
    }
    const QSize size(frame->width, frame->height);
    const QSize chroma((frame->width + 1) / 2, (frame->height + 1) / 2);
    if (size.isEmpty()) {
        return std::nullopt;
    }
    constexpr PlaneLayout luma{GL_R8, GL_RED, 1, false};
    constexpr PlaneLayout pairs{GL_RG8, GL_RG, 2, true};
    std::vector<PlaneLayout> layouts = {luma, pairs};
    Planes planes = Planes::nv12;
    bool interleave = false;
    switch (frame->format) {
    case AV_PIX_FMT_NV12:
        break;
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
        interleave = true;
        break;
    case AV_PIX_FMT_RGBA:
        layouts = {{GL_SRGB8_ALPHA8, GL_RGBA, 4, false}};
        planes = Planes::rgba;
        break;
    default:
        return std::nullopt;
    }
    if (interleave &&
        (frame->linesize[1] < chroma.width() || frame->linesize[2] < chroma.width())) {
        return std::nullopt;
    }
    // Each plane's row pitch in the unpack buffer: the frame's own, or tight where the chroma is
    // interleaved here.
    GLsizeiptr total = 0;
    GLsizeiptr offsets[2] = {};
    int pitches[2] = {};
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        const QSize plane = layouts[i].chroma ? chroma : size;
        pitches[i] = interleave && i == 1 ? plane.width() * 2 : frame->linesize[i];
        if (pitches[i] < plane.width() * layouts[i].bytesPerPixel) {
            return std::nullopt;
        }
        offsets[i] = total;
        total += GLsizeiptr(pitches[i]) * plane.height();
    }

    if (picture.unpack == 0) {
        gl.glGenBuffers(1, &picture.unpack);
    }
    gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, picture.unpack);
    gl.glBufferData(GL_PIXEL_UNPACK_BUFFER, total, nullptr, GL_STREAM_DRAW);
    auto* mapped = static_cast<std::uint8_t*>(gl.glMapBufferRange(
        GL_PIXEL_UNPACK_BUFFER, 0, total, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT));
    if (mapped == nullptr) {
        gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        return std::nullopt;
    }
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        const QSize plane = layouts[i].chroma ? chroma : size;
        if (interleave && i == 1) {
            interleaveChroma(mapped + offsets[i], *frame, plane);
            continue;
        }
        // The last row only as far as its pixels go: a plane need not be padded at its end.
        const std::size_t bytes = std::size_t(pitches[i]) * (plane.height() - 1) +
                                  std::size_t(plane.width()) * layouts[i].bytesPerPixel;
        std::memcpy(mapped + offsets[i], frame->data[i], bytes);
    }
    gl.glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        const QSize plane = layouts[i].chroma ? chroma : size;
        Texture& texture = picture.planes[i];
        allocate(texture, layouts[i].internalFormat, plane);
        gl.glBindTexture(GL_TEXTURE_2D, texture.id);
        gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, pitches[i] / layouts[i].bytesPerPixel);
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, plane.width(), plane.height(), layouts[i].format,
                           GL_UNSIGNED_BYTE, reinterpret_cast<const void*>(offsets[i]));
    }
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    return planes;
}

void RecipePainter::paint(const CompositionRecipe::Layer& layer, const AVFrame& frame,
                          Planes planes, const Picture& picture, bool encode, QSize output) {
    using Sampling = CompositionRecipe::Sampling;
    using Recolour = CompositionRecipe::Recolour;
    const int turn = layer.turn == 90 || layer.turn == 180 || layer.turn == 270 ? layer.turn : 0;
    const QSizeF planeSize(picture.planes[0].size);
    const QSizeF size = turn % 180 != 0 ? planeSize.transposed() : planeSize;
    const QSizeF scale(layer.placement.width() / size.width(),
                       layer.placement.height() / size.height());
    // One source pixel per output pixel, on whole pixels: linear sampling lands on texel centres,
    // which is what nearest sampling computes, and more cheaply.
    const QPointF origin = layer.placement.topLeft();
    const bool unscaled =
        scale == QSizeF(1, 1) && origin == QPointF(origin.toPoint()) && !layer.warp;
    Variant variant{planes,
                    unscaled && layer.sampling == Sampling::linear ? Sampling::nearest
                                                                   : layer.sampling,
                    layer.recolour,
                    encode,
                    layer.key.has_value(),
                    turn,
                    layer.warp.has_value()};
    QOpenGLShaderProgram* chosen = program(variant);
    if (!chosen && variant.recolour == Recolour::green) {
        variant.recolour = Recolour::greenMatrix;
        chosen = program(variant);
    }
    if (!chosen && (variant.sampling == Sampling::sharp || variant.sampling == Sampling::hud)) {
        variant.sampling = Sampling::linear;
        chosen = program(variant);
    }
    if (!chosen) {
        // A keyed layer without its keyer was refused before drawing began.
        chosen = program(
            {planes, Sampling::linear, Recolour::none, encode, variant.key, turn, variant.warping});
    }
    chosen->bind();
    if (layer.warp) {
        float rows[9];
        std::copy(layer.warp->begin(), layer.warp->end(), rows);
        chosen->setUniformValue("warp", QMatrix3x3(rows));
    }
    if (layer.key) {
        chosen->setUniformValue("singleGreen", layer.key->singleGreen ? 1.0f : 0.0f);
        chosen->setUniformValue("opacity", float(layer.key->opacity));
    }
    chosen->setUniformValue("origin", origin);
    chosen->setUniformValue("scale", scale);
    chosen->setUniformValue("size", size);
    chosen->setUniformValue("outputSize", QSizeF(output));
    if (planes != Planes::rgba) {
        setColourMatrix(*chosen, frame);
    }
    for (int i = 0; i < 2; ++i) {
        gl.glActiveTexture(GL_TEXTURE0 + i);
        gl.glBindTexture(GL_TEXTURE_2D, picture.planes[i].id);
    }
    gl.glActiveTexture(GL_TEXTURE0);
    // Opaque video covers what is below it: blending would only add a read of every pixel.
    const bool opaque = planes != Planes::rgba && !variant.key && variant.sampling != Sampling::hud;
    opaque ? gl.glDisable(GL_BLEND) : gl.glEnable(GL_BLEND);
    gl.glDrawArrays(GL_TRIANGLES, 0, 3);
}

GLint RecipePainter::encoding(GLuint framebuffer) {
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    GLint encoding = GL_LINEAR;
    gl.glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER,
                                             framebuffer != 0       ? GL_COLOR_ATTACHMENT0
                                             : context.isOpenGLES() ? GL_BACK
                                                                    : backLeft,
                                             GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING, &encoding);
    return encoding;
}

std::optional<RecipePainter::Path> RecipePainter::draw(const CompositionRecipe& recipe,
                                                       GLuint framebuffer, Path allowed) {
    if (recipe.output.isEmpty()) {
        return std::nullopt;
    }
    // The plain copy stores encoded colours as they are, which only desktop GL can ask of an
    // sRGB target (ES always encodes into one).
    if (allowed == Path::plain && plain && PlainVideoPainter::accepts(recipe) &&
        (!context.isOpenGLES() || encoding(framebuffer) != GL_SRGB) &&
        plain->draw(recipe, framebuffer)) {
        return Path::plain;
    }
    if (pictures.size() < recipe.layers.size()) {
        pictures.resize(recipe.layers.size());
    }
    std::vector<Planes> planes;
    for (std::size_t i = 0; i < recipe.layers.size(); ++i) {
        const auto& layer = recipe.layers[i];
        if (layer.key && !keying()) {
            return std::nullopt;
        }
        const auto uploaded = layer.image ? upload(*layer.image, pictures[i]) : std::nullopt;
        if (!uploaded) {
            return std::nullopt;
        }
        planes.push_back(*uploaded);
    }

    // Where the target can encode sRGB it does, after blending in linear light; ES always
    // encodes into sRGB attachments, desktop GL only when asked to.
    const GLint targetEncoding = encoding(framebuffer);
    // A single layer of opaque video has nothing to blend: its encoded colours go straight to
    // the target, which saves decoding them to linear light for the target to encode again.
    const bool opaqueVideo = recipe.layers.size() == 1 && planes[0] != Planes::rgba &&
                             recipe.layers[0].recolour != CompositionRecipe::Recolour::greenMatrix;
    const bool encode = targetEncoding != GL_SRGB || opaqueVideo;
    if (!context.isOpenGLES()) {
        encode ? gl.glDisable(framebufferSrgb) : gl.glEnable(framebufferSrgb);
    }
    vertexArray.bind();
    gl.glViewport(0, 0, recipe.output.width(), recipe.output.height());
    gl.glClearColor(0, 0, 0, 1);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    gl.glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    for (std::size_t i = 0; i < recipe.layers.size(); ++i) {
        paint(recipe.layers[i], *recipe.layers[i].image, planes[i], pictures[i], encode,
              recipe.output);
    }
    gl.glDisable(GL_BLEND);
    if (!context.isOpenGLES()) {
        gl.glDisable(framebufferSrgb);
    }
    return Path::programs;
}

QImage RecipePainter::render(const CompositionRecipe& recipe) {
    if (recipe.output.isEmpty()) {
        return {};
    }
    allocate(offscreen, GL_SRGB8_ALPHA8, recipe.output);
    if (offscreenFramebuffer == 0) {
        gl.glGenFramebuffers(1, &offscreenFramebuffer);
    }
    gl.glBindFramebuffer(GL_FRAMEBUFFER, offscreenFramebuffer);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, offscreen.id, 0);
    if (!draw(recipe, offscreenFramebuffer)) {
        return {};
    }
    QImage image(recipe.output, QImage::Format_RGBA8888);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.glReadPixels(0, 0, recipe.output.width(), recipe.output.height(), GL_RGBA, GL_UNSIGNED_BYTE,
                    image.bits());
    // Turned in place: a second picture-sized copy per recorded frame is not needed.
    return std::move(image).mirrored();
}
