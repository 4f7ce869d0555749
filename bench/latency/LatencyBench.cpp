// vistrel-bench-latency [--screen WxH] [--seconds N] [--native] [--device-name NAME]: the user's
// whole path, from the
// simulated glasses' busy screen (`--busy`, 12 Mb/s, a keyframe every second) through the
// simulated phone bridge, the pinned TLS tunnel, the real adb, ScrcpyTrack and its decoder,
// GlassesSession's frame slot and display tick, to the GL renderer drawing into the preview
// window at its default size (with `--native`, resized so that the picture area is the video's own
// size, one source pixel per screen pixel, bands only where the window cannot be narrower). For
// each screen size (by default 480x640 and 1280x720) it prints
//   frame_latency_ms p50=… p90=… p99=… dropped=… gap_max_ms=… cpu_ms_per_frame=… floor_ratio=…
//   plain_share=…
//   arrival_to_screen_ms p50=… p90=… p99=…
// where latency runs from the frame's creation in the simulator (same monotonic clock) to the
// completed draw and swap; `dropped` counts the frames created in the measured time that were
// never drawn (replaced in the frame slot or the renderer, or lost); `gap_max_ms` is the longest
// time between two drawn frames; `cpu_ms_per_frame` is this process's CPU (tunnel, adb client
// side excluded: adb runs as its own server process, as does the simulator) per drawn frame;
// `floor_ratio` the renderer's CPU per frame over a bare one-pass drawing of the same planes into
// a window of the same size, both measured afterwards on frames kept from the stream;
// `plain_share` the part of the stream's pictures drawn the plain way (converted on the CPU,
// no layer program); `arrival_to_screen_ms` the desktop's part of the latency, from the arrival
// of the chunk completing a frame's packet (after the glasses' encoding and the way across) to the
// swap. The glasses are the simulator's model (a single-green display) unless
// `--device-name` names another (a colour model: "TX-305"). Then
//   tunnel_burst_ms=… plain_tcp_ms=…
// for 1 MB crossing the tunnel over loopback against a plain loopback TCP connection.
// Needs an X display (./test provides Xvfb; Mesa's llvmpipe renders).
#include "FloorPainter.h"
#include "TunnelBurst.h"
#include "compose/PreviewComposition.h"
#include "pairing/Pairing.h"
#include "platform/SerialQueue.h"
#include "platform/Uptime.h"
#include "preview/CapturePreview.h"
#include "preview/PreviewWindow.h"
#include "render/GLPreviewRenderer.h"
#include "render/GLPreviewView.h"
#include "session/GlassesSession.h"
#include "support/IsolatedEnvironment.h"
#include "support/SimulatorProcess.h"
#include "support/TestSupport.h"
#include "transport/BridgeProtocol.h"
#include "transport/Tunnel.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>
#include <set>
#include <variant>

using namespace std::chrono_literals;
using TestSupport::waitUntil;

namespace {

constexpr double framesPerSecond = 30;
constexpr int keptFrames = 60;
constexpr int floorRounds = 3;

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

int fail(const QString& message) {
    std::fprintf(stderr, "vistrel-bench-latency: %s\n", qPrintable(message));
    return 1;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

struct Drawn {
    std::uint64_t at;
    std::int64_t pts;
    // When the chunk that completed the frame's packet reached this process.
    std::uint64_t arrival;
};

// What the stream phase saw, and the frames it kept for the floor comparison.
struct Stream {
    std::vector<Drawn> drawn;
    double cpuSeconds = 0;
    // The renderer's pictures of the measured span: all, and those drawn the plain way.
    int completed = 0;
    int plainDrawn = 0;
    QSize drawable;
    std::vector<TrackFrame::Image> kept;
};

// Renderer against the bare floor on the same planes, in a window of the stream's drawable size.
std::optional<double> floorRatio(const Stream& stream) {
    GLPreviewView view(GLPreviewRenderer::surfaceFormat());
    view.resize(stream.drawable);
    view.create();
    view.show();
    if (!waitUntil(
            [&] { return view.drawableAvailable() && view.drawableSize() == stream.drawable; },
            10s)) {
        return std::nullopt;
    }
    double rendererCpu = 0;
    {
        auto renderer = GLPreviewRenderer::create(view);
        if (!renderer) {
            return std::nullopt;
        }
        std::atomic<int> finished{0};
        renderer->setFinished(
            [&](const CompositionRecipe&, GLPreviewRenderer::Outcome) { finished += 1; });
        const QRect bounds({0, 0}, stream.drawable);
        const double start = cpuSeconds();
        for (int round = 0; round < floorRounds; ++round) {
            for (const auto& image : stream.kept) {
                const int before = finished;
                renderer->submit(PreviewComposition::screen(image, stream.drawable, {}, true),
                                 bounds);
                if (!waitUntil([&] { return finished > before; }, 10s)) {
                    return std::nullopt;
                }
            }
        }
        rendererCpu = cpuSeconds() - start;
        if (renderer->snapshot().completed != floorRounds * int(stream.kept.size())) {
            return std::nullopt;
        }
    }
    auto floor = FloorPainter::create(view);
    if (!floor) {
        return std::nullopt;
    }
    const double start = cpuSeconds();
    for (int round = 0; round < floorRounds; ++round) {
        for (const auto& image : stream.kept) {
            if (!floor->draw(image, stream.drawable)) {
                return std::nullopt;
            }
        }
    }
    const double floorCpu = cpuSeconds() - start;
    return floorCpu > 0 ? std::optional(rendererCpu / floorCpu) : std::nullopt;
}

// One screen size through the whole path; the reason on failure.
std::variant<Stream, QString> stream(const QString& adb, const QString& screen, int seconds,
                                     bool native, const QString& deviceName) {
    QTemporaryDir scratch;
    SimulatorProcess simulator;
    SerialQueue network("com.qorvi.vistrel.network");
    std::shared_ptr<Tunnel> tunnel;
    QString target;
    const auto cleanup = [&] {
        if (!target.isEmpty()) {
            TestSupport::adb({"disconnect", target});
        }
        if (tunnel) {
            tunnel->stop();
            network.sync([] {});
        }
        simulator.stop();
    };
    QStringList options{"--screen", screen, "--busy", "--timecode"};
    if (!deviceName.isEmpty()) {
        options << "--device-name" << deviceName;
    }
    if (!simulator.start(scratch.filePath("sim"), options)) {
        cleanup();
        return QStringLiteral("the simulator (vistrel-glasses-sim beside this program) did not "
                              "start");
    }
    const auto pairing = Pairing::parse(simulator.pairingText());
    if (!pairing) {
        cleanup();
        return QStringLiteral("no pairing payload from the simulator");
    }
    std::atomic<int> port{0};
    tunnel = Tunnel::create(
        network, pairing->addresses.front(), pairing->code.left(BridgeProtocol::fingerprintLength),
        pairing->code.mid(BridgeProtocol::fingerprintLength), [] {},
        [](std::optional<PhonePreviewEvent>, PhonePreviewInput::Reply) {}, [](const QString&) {});
    tunnel->start([&](std::uint16_t ready) { port = ready; });
    if (!waitUntil([&] { return port != 0; }, 10s)) {
        cleanup();
        return QStringLiteral("the tunnel did not listen");
    }
    target = "127.0.0.1:" + QString::number(port.load());
    if (const auto failure = TestSupport::adbOnlineFailure(target, 40s)) {
        cleanup();
        return QStringLiteral("the simulated glasses never came online through the tunnel: ") +
               *failure;
    }
    const QString server = scratch.filePath("scrcpy-server");
    TestSupport::writeStandIn(server);

    std::optional<QString> ended;
    auto session = GlassesSession::create(
        false, [](QString) {}, false, [](bool) {}, [] {},
        [&](std::optional<QString> text) { ended = text.value_or(QStringLiteral("closed")); });
    if (!session) {
        cleanup();
        return QStringLiteral("no OpenGL 3.3 / ES 3.0 context");
    }
    std::mutex lock;
    Stream result;
    bool measuring = false;
    std::deque<TrackFrame::Image> recent;
    session->view().renderer().setFinished(
        [&](const CompositionRecipe& recipe, GLPreviewRenderer::Outcome outcome) {
            if (outcome != GLPreviewRenderer::Outcome::completed || recipe.layers.empty()) {
                return;
            }
            const std::uint64_t now = Uptime::nanoseconds();
            const std::lock_guard guard(lock);
            result.drawable = recipe.output;
            if (measuring) {
                result.drawn.push_back({now, recipe.layers[0].image->pts, recipe.arrival});
                recent.push_back(recipe.layers[0].image);
                if (recent.size() > keptFrames) {
                    recent.pop_front();
                }
            } else if (result.drawn.empty()) {
                result.drawn.push_back({now, recipe.layers[0].image->pts, recipe.arrival});
            }
        });
    session->start(adb, target, server);
    const auto drawnCount = [&] {
        const std::lock_guard guard(lock);
        return result.drawn.size();
    };
    if (!waitUntil([&] { return drawnCount() > 0 || ended; }, 30s) || ended) {
        bool stopped = false;
        session->stop([&] { stopped = true; });
        waitUntil([&] { return stopped; }, 10s);
        cleanup();
        return QStringLiteral("no frame drawn: ") + ended.value_or(QStringLiteral("time-out"));
    }
    if (native) {
        // The dock may rewrap as the window widens: grow by the difference until it fits.
        const QStringList parts = screen.split('x');
        const QSize picture(parts.value(0).toInt(), parts.value(1).toInt());
        GLPreviewView* view = nullptr;
        for (QWindow* window : QGuiApplication::allWindows()) {
            if (auto* found = qobject_cast<GLPreviewView*>(window)) {
                view = found;
            }
        }
        // Scale 1: the picture fits and meets one pair of edges (the window has a least width).
        const auto fits = [&] {
            const QSize d = view ? view->drawableSize() : QSize();
            return d.width() >= picture.width() && d.height() >= picture.height() &&
                   (d.width() == picture.width() || d.height() == picture.height());
        };
        for (int attempt = 0; view && attempt < 4 && !fits(); ++attempt) {
            const QSize drawable = view->drawableSize();
            const qreal ratio = view->devicePixelRatio();
            QWidget& window = session->view().window();
            window.resize(window.size() + (picture - drawable) / ratio);
            waitUntil([&] { return fits() || ended.has_value(); }, 2s);
        }
        if (!fits()) {
            bool stopped = false;
            session->stop([&] { stopped = true; });
            waitUntil([&] { return stopped; }, 10s);
            cleanup();
            const QSize reached = view ? view->drawableSize() : QSize();
            return QStringLiteral("the picture area stayed at %1x%2, not the video's size")
                .arg(reached.width())
                .arg(reached.height());
        }
    }
    // Warm-up: the decoder, the caches and the link settle.
    waitUntil([&] { return ended.has_value(); }, 3s);
    {
        const std::lock_guard guard(lock);
        result.drawn.clear();
        measuring = true;
    }
    const double cpuStart = cpuSeconds();
    const auto statsStart = session->view().renderer().snapshot();
    waitUntil([&] { return ended.has_value(); }, std::chrono::seconds(seconds));
    const auto statsEnd = session->view().renderer().snapshot();
    {
        const std::lock_guard guard(lock);
        measuring = false;
        result.cpuSeconds = cpuSeconds() - cpuStart;
        result.kept.assign(recent.begin(), recent.end());
    }
    result.completed = statsEnd.completed - statsStart.completed;
    result.plainDrawn = statsEnd.plainDrawn - statsStart.plainDrawn;
    bool stopped = false;
    session->stop([&] { stopped = true; });
    waitUntil([&] { return stopped; }, 10s);
    session.reset();
    cleanup();
    if (ended) {
        return QStringLiteral("the preview ended: ") + *ended;
    }
    return result;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addOptions(
        {{"screen", "One glasses screen size (default: 480x640, then 1280x720).", "WxH"},
         {"seconds", "Measured seconds per size, after start-up and warm-up (default 10).", "N",
          "10"},
         {"native", "Size the picture area to the video's own size."},
         {"device-name", "The simulated glasses' model name (default: the simulator's).", "NAME"}});
    parser.process(application);
    const int seconds = parser.value("seconds").toInt();
    const QStringList screens = parser.isSet("screen") ? QStringList{parser.value("screen")}
                                                       : QStringList{"480x640", "1280x720"};
    if (seconds <= 0) {
        return fail("bad --seconds");
    }
    // A private adb server, gone at exit.
    IsolatedEnvironment isolation;
    const QString adb = QStandardPaths::findExecutable("adb");
    if (adb.isEmpty()) {
        return fail("needs adb on PATH");
    }
    int status = 0;
    for (const QString& screen : screens) {
        auto outcome =
            stream(adb, screen, seconds, parser.isSet("native"), parser.value("device-name"));
        if (auto* reason = std::get_if<QString>(&outcome)) {
            status = fail(screen + ": " + *reason);
            continue;
        }
        auto& measured = std::get<Stream>(outcome);
        if (measured.drawn.size() < 2) {
            status = fail(screen + ": fewer than two frames drawn");
            continue;
        }
        std::vector<double> latencies;
        std::vector<double> onDesktop;
        double worstGap = 0;
        std::set<std::int64_t> shown;
        for (std::size_t i = 0; i < measured.drawn.size(); ++i) {
            const auto& d = measured.drawn[i];
            latencies.push_back(double(std::int64_t(d.at / 1000) - d.pts) / 1000);
            if (d.arrival != 0) {
                onDesktop.push_back(double(d.at - d.arrival) / 1e6);
            }
            shown.insert(d.pts);
            if (i > 0) {
                worstGap = std::max(worstGap, double(d.at - measured.drawn[i - 1].at) / 1e6);
            }
        }
        const double span = double(*shown.rbegin() - *shown.begin()) / 1e6;
        const long created = std::lround(span * framesPerSecond) + 1;
        const auto ratio = floorRatio(measured);
        std::printf("screen=%s frame_latency_ms p50=%.1f p90=%.1f p99=%.1f dropped=%ld "
                    "gap_max_ms=%.1f cpu_ms_per_frame=%.2f floor_ratio=%s plain_share=%.2f\n",
                    qPrintable(screen), percentile(latencies, 0.5), percentile(latencies, 0.9),
                    percentile(latencies, 0.99), std::max(0L, created - long(shown.size())),
                    worstGap, measured.cpuSeconds * 1000 / double(measured.drawn.size()),
                    ratio ? qPrintable(QString::number(*ratio, 'f', 2)) : "none",
                    measured.completed > 0 ? double(measured.plainDrawn) / measured.completed
                                           : 0.0);
        if (!onDesktop.empty()) {
            std::printf("screen=%s arrival_to_screen_ms p50=%.1f p90=%.1f p99=%.1f\n",
                        qPrintable(screen), percentile(onDesktop, 0.5), percentile(onDesktop, 0.9),
                        percentile(onDesktop, 0.99));
        }
        std::fflush(stdout);
    }
    const auto burst = TunnelBurst::measure("127.0.0.9");
    if (const auto* measured = std::get_if<TunnelBurst>(&burst)) {
        std::printf("tunnel_burst_ms=%.1f plain_tcp_ms=%.1f\n", measured->tunnelMilliseconds,
                    measured->plainMilliseconds);
    } else {
        status = fail("tunnel burst: " + std::get<QString>(burst));
    }
    return status;
}
