// vistrel-bench-audio [--seconds N]: streams the simulated glasses' sound through
// GlassesAudioStream into GlassesAudioOutput on a private PulseAudio null sink, then prints
//   audio_latency_ms p50=… p99=… underruns=… dropped=… packets=…
// for the time from a packet's arrival (the read that completed it) to the moment its first
// sample leaves the sink's buffer, as the sink's own free-space query shows it. Left out: the
// sound server's latency after that buffer, and the glasses-to-desktop path before arrival.
#include "audio/GlassesAudioOutput.h"
#include "audio/GlassesAudioStream.h"
#include "platform/SerialQueue.h"
#include "platform/Uptime.h"
#include "support/PulseAudioServer.h"
#include "support/ReachableGlasses.h"
#include "support/TestSupport.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <algorithm>
#include <cstdio>

using namespace std::chrono_literals;
using TestSupport::waitUntil;

namespace {

int fail(const QString& message) {
    std::fprintf(stderr, "vistrel-bench-audio: %s\n", qPrintable(message));
    return 1;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addOptions(
        {{"seconds", "Measured seconds after 2 s of warm-up (default 30).", "N", "30"}});
    parser.process(application);
    const int seconds = parser.value("seconds").toInt();
    if (seconds <= 0) {
        return fail("bad --seconds");
    }

    // A private adb server, sound server and scratch folder, all gone at exit.
    ReachableGlasses glasses;
    auto pulse = std::make_unique<PulseAudioServer>();
    QString error;
    if (!pulse->start(error)) {
        return fail(error);
    }
    if (const auto failure = glasses.start()) {
        return fail(*failure);
    }
    const auto [adb, target, server] = glasses.reach();
    const auto cleanup = [&] {
        glasses.stop();
        pulse.reset();
    };

    auto made = GlassesAudioOutput::make();
    if (auto* reason = std::get_if<QString>(&made)) {
        cleanup();
        return fail("no audio output: " + *reason);
    }
    auto output = std::move(std::get<std::unique_ptr<GlassesAudioOutput>>(made));
    std::vector<double> latencies;
    bool measuring = false;
    output->packetLeft = [&](const GlassesAudioPacket& packet, std::uint64_t leftAt) {
        if (measuring) {
            latencies.push_back(static_cast<double>(leftAt - packet.received) / 1e6);
        }
    };
    bool failed = false;
    // The same hop the preview makes: stream queue → main thread → output.
    auto stream = GlassesAudioStream::create(
        adb, target, server,
        [&](GlassesAudioPacket packet) {
            SerialQueue::main().post([&, packet = std::move(packet)] { output->play(packet); });
        },
        [&] { SerialQueue::main().post([&] { failed = true; }); });
    stream->start();

    waitUntil([&] { return failed; }, 2s);
    const auto before = output->stats();
    measuring = true;
    waitUntil([&] { return failed; }, std::chrono::seconds(seconds));
    measuring = false;
    const auto after = output->stats();

    bool released = false;
    stream->stop([&] { SerialQueue::main().post([&] { released = true; }); });
    waitUntil([&] { return released; }, 10s);
    stream.reset();
    output.reset();
    cleanup();
    if (failed || latencies.empty()) {
        return fail("no sound played");
    }
    std::printf("audio_latency_ms p50=%.1f p99=%.1f underruns=%llu dropped=%llu packets=%zu\n",
                percentile(latencies, 0.5), percentile(latencies, 0.99),
                static_cast<unsigned long long>(after.underruns - before.underruns),
                static_cast<unsigned long long>(after.dropped - before.dropped), latencies.size());
    return 0;
}
