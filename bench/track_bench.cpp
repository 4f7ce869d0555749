// Parse plus decode per frame of the screen stream, with H.264 from the simulator's encoder.
#include "scrcpy/GlassesHud.h"
#include "scrcpy/H264Encoder.h"
#include "track/TrackDecoder.h"
#include "track/VideoStreamParser.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>
#include <QtEndian>
#include <condition_variable>
#include <mutex>

namespace {

QByteArray packetHeader(std::uint64_t stampAndFlags, std::uint32_t size) {
    QByteArray bytes(12, '\0');
    qToBigEndian<quint64>(stampAndFlags, bytes.data());
    qToBigEndian<quint32>(size, bytes.data() + 8);
    return bytes;
}

// Two seconds of the simulated HUD at 30 fps as the server streams it: the opening (header, size,
// parameter sets) and then one chunk per frame packet.
struct Recording {
    QByteArray opening;
    std::vector<QByteArray> frames;
};

Recording record(QSize size) {
    constexpr int fps = 30;
    auto opened = H264Encoder::open(size, fps, 12000000);
    auto& encoder = std::get<std::unique_ptr<H264Encoder>>(opened);
    Recording recording;
    recording.opening = QByteArray(1, '\0') + QByteArray("Tavik Glasses").leftJustified(64, '\0') +
                        "h264" + packetHeader((1ULL << 63) | quint32(size.width()), size.height());
    const QByteArray config = encoder->configuration();
    recording.opening += packetHeader(1ULL << 62, config.size()) + config;
    GlassesHud hud;
    QImage image(size, QImage::Format_RGB32);
    for (int i = 0; i < 2 * fps; ++i) {
        hud.paint(image, i);
        for (const auto& packet : encoder->encode(image, qint64(i) * 1000000 / fps)) {
            recording.frames.push_back(
                packetHeader(quint64(i) * 1000000 / fps, packet.data.size()) + packet.data);
        }
    }
    return recording;
}

void parseAndDecode(benchmark::State& state) {
    const QSize size(int(state.range(0)), int(state.range(1)));
    const Recording recording = record(size);

    std::mutex lock;
    std::condition_variable decoded;
    std::size_t frames = 0;
    TrackDecoder decoder(ScrcpyVideoSource::screen(), false, false,
                         {[&](TrackFrame) {
                              const std::lock_guard guard(lock);
                              ++frames;
                              decoded.notify_one();
                          },
                          [](const QString&) {}, [](const TrackError&) {}});
    VideoStreamParser parser(
        ScrcpyVideoSource::screen(), false,
        {[](GlassesDisplayMode) {},
         [](const QString&) {},
         {},
         [&] { decoder.teardown(true); },
         [&](QByteArrayView payload, std::uint64_t flags, std::optional<std::int64_t> exposure,
             std::uint64_t arrival) { decoder.decode(payload, flags, exposure, arrival); },
         {}});
    parser.parse(recording.opening, 0);

    // Frames go in order and wrap to the first, a key frame, so the decoder always has its
    // references; each one is waited for, so the time is parse plus decode to the picture.
    std::size_t next = 0;
    for (auto _ : state) {
        parser.parse(recording.frames[next], 0);
        next = (next + 1) % recording.frames.size();
        std::unique_lock guard(lock);
        decoded.wait(guard, [&] { return frames > 0; });
        frames = 0;
    }
    state.SetLabel(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
}

BENCHMARK(parseAndDecode)
    ->Args({480, 640})
    ->Args({1280, 720})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

} // namespace

int main(int argc, char** argv) {
    // The decoder's thread is a Qt event loop.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
