// CPU cost of the simulated scrcpy server: one frame drawn and encoded, and a whole server
// serving 30 fps in real time to a reader of its socket.
#include "common/EventsLog.h"
#include "common/GlassesSandbox.h"
#include "scrcpy/GlassesHud.h"
#include "scrcpy/H264Encoder.h"
#include "scrcpy/ScrcpyServerStandIn.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtEndian>
#include <benchmark/benchmark.h>
#include <ctime>
#include <variant>

namespace {

// Drawing the HUD and encoding it, as the server does for each frame.
void frame(benchmark::State& state) {
    const QSize size(int(state.range(0)), int(state.range(1)));
    auto opened = H264Encoder::open(size, 30, 12000000);
    // std::get throws if open() returned its other alternative, so a failed open ends the run here
    // and the loop never sees a missing encoder.
    auto& encoder = std::get<std::unique_ptr<H264Encoder>>(opened);
    GlassesHud hud;
    QImage picture(size, QImage::Format_RGB32);
    qint64 pts = 0;
    for (auto _ : state) {
        hud.paint(picture, int(pts));
        // The frame number becomes microseconds at 30 fps: frame 30 is stamped 999990, just under
        // a second.
        benchmark::DoNotOptimize(encoder->encode(picture, pts * 33333));
        ++pts;
    }
}

// A server started through its launcher, read through its socket for two seconds; reports the
// process CPU per served frame and the share of one core at 30 fps.
void serve(benchmark::State& state) {
    QTemporaryDir folder;
    GlassesSandbox sandbox(folder.path());
    EventsLog events;
    QFile jar(*sandbox.hostPath(QStringLiteral("/data/local/tmp/bench.jar")));
    jar.open(QIODevice::WriteOnly);
    jar.write("jar");
    jar.close();
    ScrcpyServerStandIn::Options options;
    options.screen = QSize(int(state.range(0)), int(state.range(1)));
    const auto launcher = ScrcpyServerStandIn::makeLauncher(sandbox, events, options);
    // The scid given here must match the suffix of the socket name the reader connects to below,
    // and CLASSPATH must name the jar written above.
    const QString line = QStringLiteral(
        "CLASSPATH=/data/local/tmp/bench.jar app_process / com.genymobile.scrcpy.Server 5.0.1 "
        "scid=00000001 log_level=info audio=false tunnel_forward=true control=false max_fps=30 "
        "video_bit_rate=12000000");
    for (auto _ : state) {
        auto server = launcher(line, AppProcessIO{[](QByteArray) {}, [](int) {}});
        QLocalSocket socket;
        // The server may not be listening yet, so a failed attempt is simply repeated. This wait
        // comes before the clocks start and is not measured.
        do {
            socket.connectToServer(*sandbox.socketPath(QStringLiteral("scrcpy_00000001")));
        } while (!socket.waitForConnected(100));
        QByteArray pending;
        qint64 frames = 0;
        bool header = true;
        const std::clock_t cpuStart = std::clock();
        QElapsedTimer wall;
        wall.start();
        while (wall.elapsed() < 2000) {
            // The 50 ms limit lets the loop check the wall clock even when no data comes.
            socket.waitForReadyRead(50);
            pending += socket.readAll();
            // The opening is 69 bytes: one zero byte, a 64-byte device name and the four letters
            // of the codec. It may arrive in pieces, so it is dropped only once whole.
            if (header && pending.size() >= 69) {
                pending.remove(0, 69);
                header = false;
            }
            while (!header && pending.size() >= 12) {
                const auto* bytes = reinterpret_cast<const uchar*>(pending.constData());
                const quint64 flags = qFromBigEndian<quint64>(bytes);
                // With the top bit set, the last four bytes of the 12-byte header hold the picture
                // height, not a payload length. At 1280x720, reading them as a length would
                // swallow the next 720 bytes of the stream.
                const qsizetype size = (flags >> 63) ? 0 : qFromBigEndian<quint32>(bytes + 8);
                // An incomplete packet stays in pending, header included, and is parsed again
                // after the next read.
                if (pending.size() < 12 + size) {
                    break;
                }
                // Bit 63 marks the picture size and bit 62 the parameter sets; only a packet with
                // neither counts as a frame.
                frames += (flags >> 62) == 0;
                pending.remove(0, 12 + size);
            }
        }
        const double cpu = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        state.counters["frames"] = double(frames);
        // With no frames served, the divisor is 1, which avoids dividing by zero.
        state.counters["cpu_ms_per_frame"] = 1000.0 * cpu / double(std::max<qint64>(frames, 1));
        state.counters["core_share"] = cpu / (double(wall.elapsed()) / 1000.0);
    }
}

} // namespace

BENCHMARK(frame)->Args({480, 640})->Args({1280, 720})->Unit(benchmark::kMillisecond);
// One iteration already lasts two seconds, and each pass would overwrite the counters of the one
// before.
BENCHMARK(serve)->Args({480, 640})->Args({1280, 720})->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
