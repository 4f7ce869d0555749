// vistrel-bench-audio [--seconds N]: streams the simulated glasses' sound through
// GlassesAudioStream into GlassesAudioOutput on a private PulseAudio null sink, then prints
//   audio_latency_ms p50=… p99=… underruns=… dropped=… packets=…
// for the time from a packet's arrival (the read that completed it) to the moment its first
// sample leaves the sink's buffer, as the sink's own free-space query shows it. Left out: the
// sound server's latency after that buffer, and the glasses-to-desktop path before arrival.
#include "audio/GlassesAudioOutput.h"
#include "audio/GlassesAudioStream.h"
#include "platform/Process.h"
#include "platform/SerialQueue.h"
#include "platform/Uptime.h"
#include "support/PulseAudioServer.h"
#include "support/TestSupport.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>

namespace {

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool waitFor(const std::function<bool()>& done, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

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
    QTemporaryDir scratch;
    qputenv("VISTREL_TEST_SCRATCH", scratch.path().toUtf8());
    qputenv("XDG_RUNTIME_DIR", scratch.path().toUtf8());
    qputenv("ANDROID_ADB_SERVER_PORT", QByteArray::number(freePort()));
    const QString adb = QStandardPaths::findExecutable("adb");
    const QString simulatorPath = QCoreApplication::applicationDirPath() + "/vistrel-glasses-sim";
    if (adb.isEmpty() || !QFile::exists(simulatorPath)) {
        return fail("needs adb on PATH and vistrel-glasses-sim beside this program");
    }
    auto pulse = std::make_unique<PulseAudioServer>();
    QString error;
    if (!pulse->start(error)) {
        return fail(error);
    }
    const quint16 adbPort = freePort();
    QProcess simulator;
    simulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    simulator.start(simulatorPath,
                    {"--out", scratch.filePath("sim"), "--adb-listen", QString::number(adbPort),
                     "--phone", TestSupport::randomLoopbackAddress()});
    const auto cleanup = [&] {
        simulator.terminate();
        simulator.waitForFinished(5000);
        QProcess::execute(adb, {"kill-server"});
        pulse.reset();
    };
    if (!waitFor([&] { return QFile::exists(scratch.filePath("sim/ready")); }, 15000)) {
        cleanup();
        return fail("the simulator did not start");
    }
    const QString target = "127.0.0.1:" + QString::number(adbPort);
    QProcess::execute(adb, {"connect", target});
    if (!waitFor(
            [&] {
                return Process::run(adb, {"-s", target, "get-state"}, std::chrono::seconds(5))
                           .output == "device";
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

    waitFor([&] { return failed; }, 2000);
    const auto before = output->stats();
    measuring = true;
    waitFor([&] { return failed; }, seconds * 1000);
    measuring = false;
    const auto after = output->stats();

    bool released = false;
    stream->stop([&] { SerialQueue::main().post([&] { released = true; }); });
    waitFor([&] { return released; }, 10000);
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
