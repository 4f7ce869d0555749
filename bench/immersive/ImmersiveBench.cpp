// vistrel-bench-immersive [--seconds N]: streams the simulated glasses' screen (480 × 640) and
// their camera (1280 × 720 upright, head tracking on) through ScrcpyTrack and ImmersiveCamera,
// composes the first-person picture for a 1280 × 720 window on every accepted camera frame and
// every screen frame, draws it with GLPreviewRenderer, and prints
//   immersive_latency_ms p50=… p90=… p99=… frames=… replaced=… tracked=…
// for the time from a camera frame's arrival (its last chunk read) to the completed draw of the
// first composite that shows it. Camera frames that no completed draw showed (replaced by a
// newer one first) are counted in `replaced`, not timed. Needs an X display.
#include "compose/CameraComposition.h"
#include "immersive/ImmersiveCamera.h"
#include "platform/SerialQueue.h"
#include "platform/Uptime.h"
#include "render/GLPreviewRenderer.h"
#include "render/GLPreviewView.h"
#include "support/ReachableGlasses.h"
#include "support/TestSupport.h"
#include "track/ScrcpyTrack.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

using namespace std::chrono_literals;
using TestSupport::waitUntil;

namespace {

int fail(const QString& message) {
    std::fprintf(stderr, "vistrel-bench-immersive: %s\n", qPrintable(message));
    return 1;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"seconds", "Measured seconds after start-up (default 10).", "N", "10"}});
    parser.process(application);
    const int seconds = parser.value("seconds").toInt();
    if (seconds <= 0) {
        return fail("bad --seconds");
    }

    ReachableGlasses glasses;
    if (const auto failure = glasses.start()) {
        return fail(*failure);
    }
    const auto [adb, target, server] = glasses.reach();
    TestSupport::writeStandIn(ImmersiveCamera::cameraServer(server));
    const auto cleanup = [&] { glasses.stop(); };

    const QSize window(1280, 720);
    GLPreviewView view(GLPreviewRenderer::surfaceFormat());
    view.resize(window);
    view.create();
    auto renderer = GLPreviewRenderer::create(view);
    if (!renderer) {
        cleanup();
        return fail("no OpenGL 3.3 / ES 3.0 context");
    }
    view.show();

    // Camera frames by picture, with their arrival; timed at the first completed draw of theirs.
    std::mutex lock;
    std::map<const AVFrame*, std::uint64_t> arrivals;
    std::vector<double> latencies;
    int replaced = 0;
    bool measuring = false;
    renderer->setFinished([&](const CompositionRecipe& recipe, GLPreviewRenderer::Outcome o) {
        const std::uint64_t now = Uptime::nanoseconds();
        if (o != GLPreviewRenderer::Outcome::completed || recipe.layers.size() != 2) {
            return;
        }
        const std::lock_guard guard(lock);
        const auto shown = arrivals.find(recipe.layers[0].image.get());
        if (shown == arrivals.end()) {
            return;
        }
        // Older camera frames not drawn by now never will be.
        for (auto it = arrivals.begin(); it != arrivals.end();) {
            if (it != shown && it->second < shown->second) {
                replaced += measuring ? 1 : 0;
                it = arrivals.erase(it);
            } else {
                ++it;
            }
        }
        if (measuring) {
            latencies.push_back(static_cast<double>(now - shown->second) / 1e6);
        }
        arrivals.erase(shown);
    });

    QString failure;
    std::optional<TrackFrame> hud;
    std::shared_ptr<ImmersiveCamera> camera;
    const auto compose = [&] {
        if (!hud || !camera) {
            return;
        }
        const auto layer = camera->pictureLayer(*hud, Uptime::nanoseconds());
        if (!layer) {
            return;
        }
        const auto recipe =
            CameraComposition::firstPerson(hud->image, *layer, view.drawableSize(), {});
        {
            const std::lock_guard guard(lock);
            const auto& frame = *camera->latest();
            arrivals.try_emplace(frame.image.get(), frame.received);
        }
        renderer->submit(recipe, QRect({0, 0}, view.drawableSize()));
    };
    camera = ImmersiveCamera::create(
        adb, target, server, false, [] { return ThermalState::nominal; },
        [&] { return renderer->keyingAvailable(); },
        [&](std::optional<QString> text) {
            if (text && !text->isEmpty() && text != QStringLiteral("正在启动眼镜相机…")) {
                failure = *text;
            }
            compose();
        },
        [](const QString&) {});

    ScrcpyTrack::Handlers handlers;
    handlers.reportFrame = [&](TrackFrame frame) {
        SerialQueue::main().post([&, frame] {
            hud = frame;
            compose();
        });
    };
    handlers.reportFailure = [&](QString text) {
        SerialQueue::main().post([&, text] { failure = text; });
    };
    handlers.reportInfo = [](QString) {};
    handlers.reportDisplayMode = [](GlassesDisplayMode) {};
    handlers.reportControl = [](bool) {};
    auto screen = ScrcpyTrack::create(adb, target, server, false, ScrcpyVideoSource::screen(),
                                      nullptr, handlers);
    screen->start();
    camera->start();
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { camera->tick(Uptime::nanoseconds(), true); });
    ticker.start(16);

    // Start-up and warm-up: the camera streaming with head tracking on.
    waitUntil([&] { return !failure.isEmpty() || camera->hasTracked(); }, 20s);
    waitUntil([&] { return !failure.isEmpty(); }, 2s);
    {
        const std::lock_guard guard(lock);
        measuring = true;
    }
    waitUntil([&] { return !failure.isEmpty(); }, std::chrono::seconds(seconds));
    {
        const std::lock_guard guard(lock);
        measuring = false;
    }
    const bool tracked = camera->hasTracked();
    ticker.stop();

    int stopping = 2;
    screen->stop([&] { SerialQueue::main().post([&] { --stopping; }); });
    camera->stop([&] { --stopping; });
    waitUntil([&] { return stopping == 0; }, 5s);
    renderer.reset();
    cleanup();
    const std::lock_guard guard(lock);
    if (!failure.isEmpty() || latencies.empty()) {
        return fail("no first-person pictures drawn: " + failure);
    }
    std::printf("immersive_latency_ms p50=%.1f p90=%.1f p99=%.1f frames=%zu replaced=%d "
                "tracked=%d\n",
                percentile(latencies, 0.5), percentile(latencies, 0.9), percentile(latencies, 0.99),
                latencies.size(), replaced, tracked ? 1 : 0);
    return 0;
}
