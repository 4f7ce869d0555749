#pragma once

#include "compose/CompositionRecipe.h"

#include <QImage>
#include <QRect>
#include <QSurfaceFormat>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class GLPreviewView;
class QOffscreenSurface;
class QOpenGLContext;
class RecipePainter;
class SerialQueue;

// Draws composed recipes into the preview's surface with OpenGL, on its own thread and context,
// never blocking the main thread: latest picture wins and at most one frame is in flight.
class GLPreviewRenderer {
public:
    struct Stats {
        int completed = 0;
        std::uint64_t lastCompleted = 0;
        std::uint64_t worstGap = 0;
        std::uint64_t worstDrawableWait = 0;
        int replaced = 0;
        int unavailable = 0;
        // Pictures of a glasses frame not drawn before, and the sum of their times from the
        // frame's arrival to the end of their swap (ns).
        int framesDrawn = 0;
        std::uint64_t arrivalToScreen = 0;
        // Pictures of a glasses frame replaced by a newer frame before they were drawn.
        int framesLost = 0;
        // Completed pictures that were plain video, converted on the CPU and drawn as a plain
        // texture rather than by the layer programs (total).
        int plainDrawn = 0;
    };
    enum class Outcome { completed, dropped };
    // Told on the render thread what became of each picture taken for drawing.
    using Finished = std::function<void(const CompositionRecipe&, Outcome)>;

    // The format of the render context and of every surface it draws into.
    static QSurfaceFormat surfaceFormat();

    // Main thread. None when no OpenGL 3.3 core / ES 3.0 context can be made on a render thread
    // or its programs do not compile. `surface` must outlive the renderer.
    static std::unique_ptr<GLPreviewRenderer> create(GLPreviewView& surface);
    // Use create(): a renderer is only usable once its context is made.
    explicit GLPreviewRenderer(GLPreviewView& surface);
    ~GLPreviewRenderer();
    GLPreviewRenderer(const GLPreviewRenderer&) = delete;
    GLPreviewRenderer& operator=(const GLPreviewRenderer&) = delete;

    // Whether the HUD keyer compiled: the camera views need it. Fixed once created.
    bool keyingAvailable() const { return keying; }
    // Any thread; `bounds` is (0, 0, drawable size) at composition time.
    void submit(CompositionRecipe image, QRect bounds);
    // Nothing is drawn afterwards; returns once a frame already drawing has completed.
    void stop();
    // The counters; the worst gap and worst drawable wait restart from 0.
    Stats snapshot();
    void setFinished(Finished finished);

    // What becomes of the offscreen target after a render: a series of pictures (a recording)
    // keeps it for the next one and lets it go with releaseTarget(); a single one lets it go.
    enum class Target { release, keep };
    // The recipe rendered offscreen by the same programs, read back (top row first); a null
    // image when it cannot be drawn. Blocks the caller; never call it on the render thread.
    QImage render(const CompositionRecipe& recipe, Target target = Target::release);
    // Lets go of the kept offscreen target, a picture-sized texture. Any thread; does not wait.
    void releaseTarget();

private:
    struct Frame {
        CompositionRecipe image;
        QRect bounds;
    };

    bool makeContext();
    void renderLatest();
    // `wait` is how long getting the surface took; the swap adds to it in the statistics. Whether
    // the picture was drawn, and whether the plain way.
    struct Drawn {
        bool completed = false;
        bool plain = false;
    };
    Drawn draw(const CompositionRecipe& image, QSize size, std::uint64_t wait);
    void finish(const CompositionRecipe& image, Outcome outcome);

    GLPreviewView& surface;
    std::unique_ptr<QOffscreenSurface> offscreen;
    std::unique_ptr<SerialQueue> worker;
    // Owned by the render thread: made, used and destroyed there.
    std::unique_ptr<QOpenGLContext> context;
    std::unique_ptr<RecipePainter> painter;
    bool keying = false; // written once in create()

    std::mutex lock;
    std::optional<Frame> pending;
    bool busy = false;
    bool stopped = false;
    Stats stats;
    // The arrival of the frame drawn last, which its later pictures share.
    std::uint64_t drawnArrival = 0;
    Finished finished;
};
