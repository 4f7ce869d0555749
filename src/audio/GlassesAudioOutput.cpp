/*
 * Queues audio packets and passes their bytes to a push-mode sink in order. Each packet gets a
 * start and an end in one running byte count, and comparing these with the bytes written and the
 * bytes consumed tells what still has to be written, what has begun to play and what can be
 * dropped from the queue. Both `play` and a short timer drive this through `feed`; the timer runs
 * only while packets are queued.
 */
#include "audio/GlassesAudioOutput.h"

#include "platform/Uptime.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QMediaDevices>
#include <QTimer>

namespace {

constexpr int bytesPerFrame = 4;
// 48000 * 4 is 192000 bytes a second, which makes the 30 ms buffer below 5760 bytes.
constexpr int bytesPerSecond = 48000 * bytesPerFrame;
// The sink's own buffer: 30 ms keeps the delay short and rides out a late main-thread turn.
constexpr int sinkBuffer = bytesPerSecond * 30 / 1000;
// How often waiting bytes are moved into the sink and consumption is checked.
constexpr std::chrono::milliseconds feedInterval{4};

} // namespace

std::variant<std::unique_ptr<GlassesAudioOutput>, QString> GlassesAudioOutput::make() {
    const QAudioDevice speakers = QMediaDevices::defaultAudioOutput();
    if (speakers.isNull()) {
        return QStringLiteral("no audio output device");
    }
    QAudioFormat format;
    format.setSampleRate(48000);
    format.setChannelCount(2);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!speakers.isFormatSupported(format)) {
        return QStringLiteral("the audio output cannot play 48 kHz stereo 16-bit");
    }
    auto output = std::make_unique<GlassesAudioOutput>(Passkey{});
    output->sink = std::make_unique<QAudioSink>(speakers, format);
    output->sink->setBufferSize(sinkBuffer);
    output->device = output->sink->start();
    if (output->device == nullptr || output->sink->error() != QAudio::NoError) {
        return QStringLiteral("the audio output would not start (error %1)")
            .arg(int(output->sink->error()));
    }
    // The raw pointer is enough because the sink and the timer, the contexts of both connections,
    // belong to this object.
    GlassesAudioOutput* self = output.get();
    QObject::connect(output->sink.get(), &QAudioSink::stateChanged, output->sink.get(),
                     [self](QAudio::State state) {
                         if (state == QAudio::ActiveState) {
                             self->wasPlaying = true;
                         }
                     });
    output->feeder = std::make_unique<QTimer>();
    output->feeder->setTimerType(Qt::PreciseTimer);
    output->feeder->setInterval(feedInterval);
    QObject::connect(output->feeder.get(), &QTimer::timeout, output->feeder.get(),
                     [self] { self->feed(); });
    return output;
}

GlassesAudioOutput::GlassesAudioOutput(Passkey) {}

// The timer goes first so that no tick can reach the sink; `reset` then discards what is still
// buffered.
GlassesAudioOutput::~GlassesAudioOutput() {
    feeder.reset();
    if (sink) {
        sink->reset();
    }
}

void GlassesAudioOutput::play(const GlassesAudioPacket& packet) {
    // Removes consumed packets first, so the limit and the dry-sink test below see the current
    // queue.
    feed();
    if (scheduled.size() >= scheduledLimit) {
        counts.dropped += 1;
        return;
    }
    // Rounds down to whole frames: 1923 bytes become 480 frames, or 1920 bytes.
    const qsizetype size = packet.pcm.size() / bytesPerFrame * bytesPerFrame;
    if (size == 0) {
        return;
    }
    // `wasPlaying` keeps the very first packet, which also meets an idle sink and an empty queue,
    // from counting as an underrun.
    if (wasPlaying && scheduled.empty() && sink->state() == QAudio::IdleState) {
        // The sink played everything and waited for this packet.
        counts.underruns += 1;
    }
    GlassesAudioPacket whole = packet;
    whole.pcm.truncate(size);
    scheduled.push_back({std::move(whole), queuedEnd, queuedEnd + std::uint64_t(size), false});
    queuedEnd += std::uint64_t(size);
    counts.played += 1;
    feed();
    if (!feeder->isActive()) {
        feeder->start();
    }
}

std::uint64_t GlassesAudioOutput::consumed() const {
    // With 7680 bytes written, a 5760-byte buffer and 1920 free, 3840 are still inside and 3840
    // consumed.
    const auto inSink =
        std::uint64_t(std::max<qsizetype>(0, sink->bufferSize() - sink->bytesFree()));
    return written > inSink ? written - inSink : 0;
}

void GlassesAudioOutput::feed() {
    // Move waiting bytes into the sink while it has room.
    for (Scheduled& entry : scheduled) {
        if (entry.end <= written) {
            continue;
        }
        // Resumes a partly written packet: start 3840 and 4800 written give offset 960.
        const qsizetype offset = qsizetype(written - entry.start);
        const qint64 taken =
            device->write(entry.packet.pcm.constData() + offset, entry.packet.pcm.size() - offset);
        if (taken <= 0) {
            break;
        }
        written += std::uint64_t(taken);
        // A short write means the sink is full; going on to the next packet would break the byte
        // order.
        if (written < entry.end) {
            break;
        }
    }
    const std::uint64_t done = consumed();
    const std::uint64_t now = Uptime::nanoseconds();
    for (Scheduled& entry : scheduled) {
        if (entry.left || entry.start >= done) {
            break;
        }
        entry.left = true;
        if (packetLeft) {
            packetLeft(entry.packet, now);
        }
    }
    // A packet stays queued until its last byte is consumed, so those already wholly in the sink
    // still count towards `scheduledLimit`.
    while (!scheduled.empty() && scheduled.front().end <= done) {
        scheduled.pop_front();
    }
    if (scheduled.empty() && feeder) {
        feeder->stop();
    }
}
