#include "render/GLPreviewRenderer.h"

#include "platform/ProcessMemory.h"
#include "platform/SerialQueue.h"
#include "platform/Uptime.h"
#include "render/GLPreviewView.h"
#include "render/RecipePainter.h"

#include <QColorSpace>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <algorithm>

namespace {
constexpr GLuint64 completionTimeout = 1'000'000'000;
}

QSurfaceFormat GLPreviewRenderer::surfaceFormat() {
    QSurfaceFormat format;
    if (QOpenGLContext::openGLModuleType() == QOpenGLContext::LibGLES) {
        format.setRenderableType(QSurfaceFormat::OpenGLES);
        format.setVersion(3, 0);
    } else {
        format.setRenderableType(QSurfaceFormat::OpenGL);
        format.setVersion(3, 3);
        format.setProfile(QSurfaceFormat::CoreProfile);
    }
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    // An sRGB-capable surface encodes the linear light the painter writes, after blending.
    format.setColorSpace(QColorSpace(QColorSpace::SRgb));
    return format;
}

std::unique_ptr<GLPreviewRenderer> GLPreviewRenderer::create(GLPreviewView& surface) {
    if (!QOpenGLContext::supportsThreadedOpenGL()) {
        return nullptr;
    }
    auto renderer = std::make_unique<GLPreviewRenderer>(surface);
    if (!renderer->offscreen->isValid()) {
        return nullptr;
    }
    bool made = false;
    renderer->worker->sync([&] {
        made = renderer->makeContext();
        renderer->keying = made && renderer->painter->keying();
    });
    return made ? std::move(renderer) : nullptr;
}

GLPreviewRenderer::GLPreviewRenderer(GLPreviewView& surface)
    : surface(surface), offscreen(std::make_unique<QOffscreenSurface>()),
      worker(std::make_unique<SerialQueue>("com.qorvi.vistrel.preview.render")) {
    offscreen->setFormat(surfaceFormat());
    offscreen->create();
}

GLPreviewRenderer::~GLPreviewRenderer() {
    stop();
    // GL objects go with their context, on the thread that made it.
    worker->sync([this] {
        if (context) {
            context->makeCurrent(offscreen.get());
        }
        painter.reset();
        context.reset();
    });
    worker.reset();
    // The context's programs, textures and buffers have just been freed, several megabytes: the
    // next preview's threads may take the other arena and never reuse them.
    ProcessMemory::returnFreePages();
}

bool GLPreviewRenderer::makeContext() {
    context = std::make_unique<QOpenGLContext>();
    context->setFormat(surfaceFormat());
    if (!context->create() || !context->makeCurrent(offscreen.get())) {
        return false;
    }
    const QSurfaceFormat made = context->format();
    const auto version = std::make_pair(made.majorVersion(), made.minorVersion());
    if (version < (context->isOpenGLES() ? std::make_pair(3, 0) : std::make_pair(3, 3))) {
        return false;
    }
    painter = RecipePainter::create(*context);
    return painter != nullptr;
}

void GLPreviewRenderer::submit(CompositionRecipe image, QRect bounds) {
    const std::lock_guard guard(lock);
    if (stopped) {
        return;
    }
    if (pending) {
        stats.replaced += 1;
        const std::uint64_t replaced = pending->image.arrival;
        if (replaced != 0 && replaced != image.arrival && replaced != drawnArrival) {
            stats.framesLost += 1;
        }
    }
    pending = Frame{std::move(image), bounds};
    if (!busy) {
        busy = true;
        worker->post([this] { renderLatest(); });
    }
}

void GLPreviewRenderer::stop() {
    {
        const std::lock_guard guard(lock);
        stopped = true;
        pending.reset();
    }
    // A frame taken before the stop may still be drawing: wait for it, because the owner hides
    // the window next, and on Wayland a swap into a hidden window's surface crashes.
    worker->sync([] {});
}

GLPreviewRenderer::Stats GLPreviewRenderer::snapshot() {
    const std::lock_guard guard(lock);
    const Stats copy = stats;
    stats.worstGap = 0;
    stats.worstDrawableWait = 0;
    return copy;
}

void GLPreviewRenderer::setFinished(Finished handler) {
    const std::lock_guard guard(lock);
    finished = std::move(handler);
}

void GLPreviewRenderer::finish(const CompositionRecipe& image, Outcome outcome) {
    Finished handler;
    {
        const std::lock_guard guard(lock);
        handler = finished;
    }
    if (handler) {
        handler(image, outcome);
    }
}

// Every step ends by queueing the next one until nothing is pending, so a newer submission that
// arrived while drawing is taken right after the frame in flight completes.
void GLPreviewRenderer::renderLatest() {
    {
        const std::lock_guard guard(lock);
        if (stopped || !pending) {
            busy = false;
            return;
        }
    }
    const std::uint64_t t0 = Uptime::nanoseconds();
    const bool drawable = surface.drawableAvailable() && context->makeCurrent(&surface);
    const QSize size = surface.drawableSize();
    const std::uint64_t t1 = Uptime::nanoseconds();

    std::optional<Frame> frame;
    {
        const std::lock_guard guard(lock);
        if (!stopped) {
            frame = std::move(pending);
        }
        pending.reset();
        stats.worstDrawableWait = std::max(stats.worstDrawableWait, t1 - t0);
        if (!drawable) {
            stats.unavailable += 1;
        }
    }
    const auto next = [this] { worker->post([this] { renderLatest(); }); };
    if (!frame) {
        next();
        return;
    }
    // No surface, or the surface was resized after the picture was composed: drop it.
    if (!drawable || frame->bounds != QRect(QPoint(0, 0), size)) {
        finish(frame->image, Outcome::dropped);
        next();
        return;
    }

    const Drawn drawn = draw(frame->image, size, t1 - t0);
    if (drawn.completed) {
        const std::uint64_t now = Uptime::nanoseconds();
        const std::lock_guard guard(lock);
        if (stats.lastCompleted != 0) {
            stats.worstGap = std::max(stats.worstGap, now - stats.lastCompleted);
        }
        stats.lastCompleted = now;
        stats.completed += 1;
        stats.plainDrawn += drawn.plain ? 1 : 0;
        const std::uint64_t arrival = frame->image.arrival;
        if (arrival != 0 && arrival != drawnArrival && arrival <= now) {
            stats.framesDrawn += 1;
            stats.arrivalToScreen += now - arrival;
            drawnArrival = arrival;
        }
    }
    finish(frame->image, drawn.completed ? Outcome::completed : Outcome::dropped);
    next();
}

// Composes, presents and waits until the GPU has finished the frame: the one frame in flight.
GLPreviewRenderer::Drawn GLPreviewRenderer::draw(const CompositionRecipe& image, QSize size,
                                                 std::uint64_t wait) {
    const auto path =
        image.output == size
            ? painter->draw(image, context->defaultFramebufferObject(), RecipePainter::Path::plain)
            : std::nullopt;
    if (!path) {
        return {};
    }
    // Presenting can hold frames back as much as waiting for the surface: both count as the wait.
    const std::uint64_t t0 = Uptime::nanoseconds();
    context->swapBuffers(&surface);
    const std::uint64_t swap = Uptime::nanoseconds() - t0;
    {
        const std::lock_guard guard(lock);
        stats.worstDrawableWait = std::max(stats.worstDrawableWait, wait + swap);
    }
    QOpenGLExtraFunctions& gl = *context->extraFunctions();
    GLsync fence = gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    const GLenum waited = gl.glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, completionTimeout);
    gl.glDeleteSync(fence);
    bool ok = waited == GL_ALREADY_SIGNALED || waited == GL_CONDITION_SATISFIED;
    while (gl.glGetError() != GL_NO_ERROR) {
        ok = false;
    }
    return {ok, *path == RecipePainter::Path::plain};
}

QImage GLPreviewRenderer::render(const CompositionRecipe& recipe, Target target) {
    QImage image;
    worker->sync([&] {
        if (context->makeCurrent(offscreen.get())) {
            image = painter->render(recipe);
        }
    });
    // Let go once the caller has its picture, so that it does not wait for that too.
    if (target == Target::release) {
        releaseTarget();
    }
    return image;
}

void GLPreviewRenderer::releaseTarget() {
    worker->post([this] {
        if (!context->makeCurrent(offscreen.get())) {
            return;
        }
        painter->releaseOffscreen();
    });
}
