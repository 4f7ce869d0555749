/*
 * Runs a private pulseaudio daemon, points this process's environment at it, and records what is
 * played into it through a parec child process. A start must succeed before a recording can, since
 * parec finds the daemon through that environment. Recorded bytes collect in one buffer, which the
 * PcmMeasure functions then read as interleaved 16-bit stereo to find a tone's pitch and level.
 */
#include "support/PulseAudioServer.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <sys/prctl.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Works through the environment, so child processes started later inherit it too.
void configureClient(const QString& folder, const QString& server) {
    // Never spawn a daemon of its own, whatever the client finds.
    QFile config(folder + QStringLiteral("/client.conf"));
    config.open(QIODevice::WriteOnly);
    config.write("autospawn = no\n");
    config.close();
    qputenv("PULSE_CLIENTCONFIG", config.fileName().toUtf8());
    qputenv("PULSE_SERVER", server.toUtf8());
}

} // namespace

PulseAudioServer::PulseAudioServer() = default;

PulseAudioServer::~PulseAudioServer() {
    if (recorder) {
        stopRecording();
    }
    if (daemon) {
        daemon->terminate();
        if (!daemon->waitForFinished(10'000)) {
            daemon->kill();
            daemon->waitForFinished();
        }
    }
    // The folder is set only by start. Without this check an empty path would make QDir mean the
    // current directory, and that would be deleted.
    if (!folder.isEmpty()) {
        QDir(folder).removeRecursively();
    }
}

void PulseAudioServer::pointAtNothing() {
    const QString nowhere = TestSupport::scratchFolder() + QStringLiteral("/no-pulse");
    QDir().mkpath(nowhere);
    configureClient(nowhere, QStringLiteral("unix:") + nowhere + QStringLiteral("/native"));
}

bool PulseAudioServer::start(QString& error) {
    folder = TestSupport::scratchFolder() + QStringLiteral("/pulse");
    QDir().mkpath(folder);
    const QString socket = folder + QStringLiteral("/native");
    daemon = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), folder);
    environment.insert(QStringLiteral("PULSE_STATE_PATH"), folder);
    daemon->setProcessEnvironment(environment);
    // The daemon logs to stderr; merging the channels lets the failure message below include that
    // log through readAll.
    daemon->setProcessChannelMode(QProcess::MergedChannels);
    // A test killed before its destructor runs (a crash, a debugger) takes the daemon with it.
    daemon->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // The idle time of -1 keeps the daemon up while no client is connected. The sink name must
    // match the "glasses.monitor" source that startRecording asks for.
    daemon->start(
        QStringLiteral("pulseaudio"),
        {QStringLiteral("--daemonize=no"), QStringLiteral("-n"),
         QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
         QStringLiteral("--log-target=stderr"), QStringLiteral("-L"),
         QStringLiteral("module-null-sink sink_name=glasses rate=48000 channels=2"),
         QStringLiteral("-L"),
         QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket});
    if (!daemon->waitForStarted()) {
        error = QStringLiteral("pulseaudio would not start: ") + daemon->errorString();
        return false;
    }
    // Must come before the wait, because pactl inherits this environment and would otherwise ask a
    // different server.
    configureClient(folder, QStringLiteral("unix:") + socket);
    // The socket file alone does not prove that the daemon answers, so a round also needs pactl to
    // exit with 0 within five seconds.
    const bool ready = TestSupport::waitUntil(
        [&] {
            if (daemon->state() != QProcess::Running || !QFileInfo::exists(socket)) {
                return false;
            }
            QProcess info;
            info.start(QStringLiteral("pactl"), {QStringLiteral("info")});
            return info.waitForFinished(5000) && info.exitCode() == 0;
        },
        20s);
    if (!ready) {
        error =
            QStringLiteral("pulseaudio did not come up: ") + QString::fromUtf8(daemon->readAll());
        return false;
    }
    return true;
}

bool PulseAudioServer::startRecording() {
    recording.clear();
    recorder = std::make_unique<QProcess>();
    recorder->start(QStringLiteral("parec"),
                    {QStringLiteral("-d"), QStringLiteral("glasses.monitor"),
                     QStringLiteral("--format=s16le"), QStringLiteral("--rate=48000"),
                     QStringLiteral("--channels=2"), QStringLiteral("--raw"),
                     QStringLiteral("--latency-msec=20")});
    return recorder->waitForStarted();
}

QByteArray PulseAudioServer::recorded() {
    if (recorder) {
        // Reading empties the process's buffer, so the bytes are appended here to keep earlier
        // ones for the next call.
        recording += recorder->readAllStandardOutput();
    }
    return recording;
}

QByteArray PulseAudioServer::stopRecording() {
    if (!recorder) {
        return recording;
    }
    recorded();
    recorder->terminate();
    recorder->waitForFinished(10'000);
    // Picks up what parec wrote between the read above and its exit.
    recording += recorder->readAllStandardOutput();
    recorder.reset();
    return recording;
}

namespace PcmMeasure {

// A frame is 4 bytes, two per channel, so channel 1 of frame 3 starts at byte 4 * 3 + 2 * 1 = 14.
// The channel must be 0 or 1.
double frequency(const QByteArray& pcm, int channel) {
    const auto* data = reinterpret_cast<const uchar*>(pcm.constData());
    const auto sample = [&](qsizetype i) {
        return double(qFromLittleEndian<qint16>(data + 4 * i + 2 * channel));
    };
    // Rising zero crossings, placed between samples by linear interpolation.
    std::vector<double> crossings;
    for (qsizetype i = 1; i < pcm.size() / 4; ++i) {
        const double before = sample(i - 1);
        const double after = sample(i);
        if (before < 0 && after >= 0) {
            // From -100 to 300 the crossing lies -100 / -400 = 0.25 of a sample after the earlier
            // one. The test above keeps the divisor below zero.
            crossings.push_back(double(i - 1) + before / (before - after));
        }
    }
    // The median span of ten periods: a gap in the sound (an underrun on a busy machine) spoils
    // only the few spans across it.
    constexpr std::size_t periods = 10;
    // One span needs eleven crossings, so a recording too short for that also gives 0.
    if (crossings.size() <= periods) {
        return 0.0;
    }
    std::vector<double> spans;
    for (std::size_t i = 0; i + periods < crossings.size(); ++i) {
        spans.push_back(crossings[i + periods] - crossings[i]);
    }
    std::nth_element(spans.begin(), spans.begin() + std::ptrdiff_t(spans.size() / 2), spans.end());
    // A 1000 Hz tone has 48 samples a period, so ten periods span 480 and 48000 * 10 / 480 gives
    // 1000.
    return 48000.0 * periods / spans[spans.size() / 2];
}

double peak(const QByteArray& pcm, int channel) {
    const auto* data = reinterpret_cast<const uchar*>(pcm.constData());
    int largest = 0;
    for (qsizetype i = 0; i < pcm.size() / 4; ++i) {
        // Widened to int first, since the magnitude of -32768 does not fit in 16 bits; that sample
        // gives a peak of exactly 1.0.
        largest =
            std::max(largest, std::abs(int(qFromLittleEndian<qint16>(data + 4 * i + 2 * channel))));
    }
    return largest / 32768.0;
}

} // namespace PcmMeasure
