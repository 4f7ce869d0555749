// vistrel-bench-latency [--screen WxH] [--seconds N]: streams the simulated glasses' screen
// through ScrcpyTrack, composes every frame for a window of the same size and draws it with
// MetalPreviewRenderer, then prints
//   frame_latency_ms p50=… p90=… p99=… cpu_ms_per_frame=…
// for the time from a packet's arrival to the completed draw of its frame. Needs an X display.
#include "platform/Process.h"
#include "platform/SerialQueue.h"
#include "platform/Uptime.h"
#include "preview/MetalPreviewRenderer.h"
#include "preview/MetalPreviewView.h"
#include "preview/PreviewComposition.h"
#include "track/ScrcpyTrack.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>

namespace {

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool waitFor(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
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

} // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addOptions(
        {{"screen", "Glasses screen size (default 480x640).", "WxH", "480x640"},
         {"seconds", "Measured seconds after 5 s of start-up and warm-up (default 10).", "N",
          "10"}});
    parser.process(application);
    const QStringList size = parser.value("screen").split('x');
    const int seconds = parser.value("seconds").toInt();
    if (size.size() != 2 || seconds <= 0) {
        return fail("bad --screen or --seconds");
    }
    const QSize screen(size[0].toInt(), size[1].toInt());

    // A private adb server and scratch folder, both gone at exit.
    QTemporaryDir scratch;
    qputenv("ANDROID_ADB_SERVER_PORT", QByteArray::number(freePort()));
    const QString adb = QStandardPaths::findExecutable("adb");
    const QString simulatorPath = QCoreApplication::applicationDirPath() + "/vistrel-glasses-sim";
    if (adb.isEmpty() || !QFile::exists(simulatorPath)) {
        return fail("needs adb on PATH and vistrel-glasses-sim beside this program");
    }
    const quint16 adbPort = freePort();
    QProcess simulator;
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    simulator.start(simulatorPath,
                    {"--out", scratch.filePath("sim"), "--adb-listen", QString::number(adbPort),
                     "--phone", "127.0.0.7", "--screen", parser.value("screen")});
    const auto cleanup = [&] {
        simulator.terminate();
        simulator.waitForFinished(5000);
        QProcess::execute(adb, {"kill-server"});
    };
    if (!waitFor([&] { return QFile::exists(scratch.filePath("sim/ready")); }, 15000)) {
        cleanup();
        return fail("the simulator did not start");
    }
    const QString target = "127.0.0.1:" + QString::number(adbPort);
    QProcess::execute(adb, {"connect", target});
    if (!waitFor(
            [&] {
                return Process::run(adb, {"-s", target, "get-state"}, std::chrono::seconds(5)).output == "device";
            },
            20000)) {
        cleanup();
        return fail("the simulated glasses never came online");
    }
    const QString server = scratch.filePath("scrcpy-server");
    QFile serverFile(server);
    serverFile.open(QIODevice::WriteOnly);
    serverFile.write("stand-in");
    serverFile.close();

    MetalPreviewView view(MetalPreviewRenderer::surfaceFormat());
    view.resize(screen);
    view.create();
    auto renderer = MetalPreviewRenderer::create(view);
    if (!renderer) {
        cleanup();
        return fail("no OpenGL 3.3 / ES 3.0 context");
    }
    view.show();

    std::mutex lock;
    std::map<const AVFrame*, std::uint64_t> arrivals;
    std::vector<double> latencies;
    bool measuring = false;
    renderer->setFinished([&](const CompositionRecipe& recipe, MetalPreviewRenderer::Outcome o) {
        const std::uint64_t now = Uptime::nanoseconds();
        const std::lock_guard guard(lock);
        const auto found = arrivals.find(recipe.layers[0].image.get());
        if (found == arrivals.end()) {
            return;
        }
        if (measuring && o == MetalPreviewRenderer::Outcome::completed) {
            latencies.push_back(static_cast<double>(now - found->second) / 1e6);
        }
        arrivals.erase(found);
    });

    QString failure;
    ScrcpyTrack::Handlers handlers;
    handlers.reportFrame = [&](TrackFrame frame) {
        SerialQueue::main().post([&, frame] {
            const QSize drawable = view.drawableSize();
            if (drawable.isEmpty()) {
                return;
            }
            {
                const std::lock_guard guard(lock);
                arrivals[frame.image.get()] = frame.received;
            }
            renderer->submit(PreviewComposition::screen(frame.image, drawable, {}, true),
                             QRect({0, 0}, drawable));
        });
    };
    handlers.reportFailure = [&](QString text) {
        SerialQueue::main().post([&, text] { failure = text; });
    };
    handlers.reportInfo = [](QString) {};
    handlers.reportDisplayMode = [](GlassesDisplayMode) {};
    handlers.reportControl = [](bool) {};
    auto track = ScrcpyTrack::create(adb, target, server, false, ScrcpyVideoSource::screen(),
                                     nullptr, handlers);
    track->start();

    waitFor([&] { return !failure.isEmpty(); }, 5000);
    const auto before = renderer->snapshot();
    const double cpuBefore = cpuSeconds();
    {
        const std::lock_guard guard(lock);
        measuring = true;
    }
    waitFor([&] { return !failure.isEmpty(); }, seconds * 1000);
    {
        const std::lock_guard guard(lock);
        measuring = false;
    }
    const double cpu = cpuSeconds() - cpuBefore;
    const int frames = renderer->snapshot().completed - before.completed;

    bool stopped = false;
    track->stop([&] { SerialQueue::main().post([&] { stopped = true; }); });
    waitFor([&] { return stopped; }, 5000);
    renderer.reset();
    cleanup();
    const std::lock_guard guard(lock);
    if (!failure.isEmpty() || frames <= 0 || latencies.empty()) {
        return fail("no frames drawn: " + failure);
    }
    std::printf("frame_latency_ms p50=%.1f p90=%.1f p99=%.1f cpu_ms_per_frame=%.2f\n",
                percentile(latencies, 0.5), percentile(latencies, 0.9), percentile(latencies, 0.99),
                cpu * 1000 / frames);
    return 0;
}
