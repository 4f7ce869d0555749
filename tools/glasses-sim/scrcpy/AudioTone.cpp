/*
 * Sends a generated stereo sine over a local socket as PCM packets paced by the uptime clock. The
 * constructor logs the start and sends the codec header, at once or after a delay when that fault
 * is chosen. For the raw codec, the header step then records the start time and sets a timer whose
 * ticks send whatever packets have fallen due. Packet contents and time stamps both derive from
 * the running count of frames sent, so that count must advance with every packet.
 */
#include "scrcpy/AudioTone.h"

#include "common/EventsLog.h"
#include "platform/Uptime.h"
#include "scrcpy/StandInServerOptions.h"

#include <QJsonObject>
#include <QLocalSocket>
#include <QTimer>
#include <QtEndian>
#include <cmath>
#include <numbers>

namespace {

constexpr int packetFrames = 480; // 10 ms
constexpr int goodPacketsBeforeBadSize = 5;
constexpr std::chrono::seconds lateHeaderDelay{8};
// A reader that stops reading holds up the stream as a full socket would.
constexpr qint64 writeBacklogLimit = 4 << 20;

QByteArray be32(quint32 value) {
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray be64(quint64 value) {
    QByteArray bytes(8, Qt::Uninitialized);
    qToBigEndian(value, bytes.data());
    return bytes;
}

} // namespace

std::optional<AudioTone::Fault> AudioTone::faultNamed(const QString& name) {
    if (name == QLatin1String("codec")) {
        return Fault::codec;
    }
    if (name == QLatin1String("packet-size")) {
        return Fault::packetSize;
    }
    if (name == QLatin1String("late-header")) {
        return Fault::lateHeader;
    }
    if (name == QLatin1String("exit")) {
        return Fault::exit;
    }
    return std::nullopt;
}

// The phase comes from the absolute frame number, so separate calls join without a jump: the
// second packet starts at frame 480, which is t = 0.01 s. A frame takes 4 bytes, left sample
// first, then right.
QByteArray AudioTone::pcm(qint64 first, int frames, double hz, double level) {
    QByteArray bytes(qsizetype(frames) * 4, Qt::Uninitialized);
    auto* out = reinterpret_cast<uchar*>(bytes.data());
    const double amplitude = level * 32767.0;
    for (qsizetype i = 0; i < frames; ++i) {
        const double t = static_cast<double>(first + i) / sampleRate;
        const auto left = qint16(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * t)));
        const auto right =
            qint16(std::lround(amplitude * std::sin(2 * std::numbers::pi * 1.5 * hz * t)));
        qToLittleEndian(left, out + 4 * i);
        qToLittleEndian(right, out + 4 * i + 2);
    }
    return bytes;
}

AudioTone::AudioTone(QLocalSocket& socket, const StandInServerOptions& server, Options options,
                     EventsLog& events)
    : socket(socket), server(server), options(options), events(events) {
    events.write(QStringLiteral("audio_start"), {{QStringLiteral("scid"), server.scid},
                                                 {QStringLiteral("hz"), options.hz},
                                                 {QStringLiteral("level"), options.level}});
    if (options.fault == Fault::lateHeader) {
        timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [this] { sendHeader(); });
        timer->start(lateHeaderDelay);
        return;
    }
    sendHeader();
}

AudioTone::~AudioTone() {
    events.write(QStringLiteral("audio_stop"),
                 {{QStringLiteral("scid"), server.scid}, {QStringLiteral("packets"), packetsSent}});
}

void AudioTone::sendHeader() {
    const bool raw = server.audioCodec == QLatin1String("raw");
    // Each variant is 4 bytes long, so a reader stays in step whichever one it gets. The explicit
    // length for "\0raw" is needed because the leading zero byte would otherwise end the string at
    // once.
    if (server.sendCodecMeta) {
        // Only raw capture is simulated; a real server that cannot capture announces the stream
        // as disabled (codec id 0) and goes on with video.
        socket.write(!raw                            ? QByteArray(4, '\0')
                     : options.fault == Fault::codec ? QByteArray("opus")
                                                     : QByteArray("\0raw", 4));
    }
    // No packet timer is set for another codec, so nothing follows the header.
    if (!raw) {
        return;
    }
    // The clock starts after the header, so a late header shifts the tone instead of releasing
    // seconds of overdue audio at once.
    startedAt = Uptime::nanoseconds();
    timer = std::make_unique<QTimer>();
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [this] { send(); });
    // Ticking at half the packet length keeps a packet from waiting long after it falls due; a
    // tick with less than 480 frames due sends nothing.
    timer->start(std::chrono::milliseconds(5));
}

void AudioTone::send() {
    // Skipped time is not lost: due keeps growing, so the first tick after the reader catches up
    // sends all the overdue packets.
    if (socket.bytesToWrite() >= writeBacklogLimit) {
        return;
    }
    const qint64 due =
        qint64((Uptime::nanoseconds() - startedAt) * quint64(sampleRate) / 1'000'000'000ULL);
    const qint64 startedUs = qint64(startedAt / 1000);
    // For example, 25 ms after the start 1200 frames are due; two packets take 960 and the other
    // 240 wait for a later tick.
    while (due - framesSent >= packetFrames) {
        QByteArray samples = pcm(framesSent, packetFrames, options.hz, options.level);
        // Hits the sixth packet only, cutting it from 1920 bytes to 6. The header below gives the
        // cut size, and the frame count still advances by 480, so later packets keep their timing.
        if (options.fault == Fault::packetSize && packetsSent == goodPacketsBeforeBadSize) {
            samples.truncate(6); // not a whole stereo frame
        }
        // The time stamp is the glasses' clock in microseconds; its top bits stay clear.
        const qint64 pts = startedUs + framesSent * 1'000'000 / sampleRate;
        // The header is 12 bytes, big-endian: an 8-byte time stamp, then a 4-byte size. The third
        // packet starts at frame 960 and so is stamped 20000 microseconds after the start.
        if (server.sendFrameMeta) {
            socket.write(be64(quint64(pts)) + be32(quint32(samples.size())));
        }
        socket.write(samples);
        framesSent += packetFrames;
        packetsSent += 1;
    }
}
