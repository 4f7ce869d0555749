/*
 * Runs one audio stream while sound is needed and hands its packets to a recording and the
 * speakers. connect(), setSpeakers(), attachRecording() and stop() change the wanted state and
 * then call update(), which starts or ends the stream to match. Packets and failures come back
 * through the main queue, where a generation check discards those of a stream that update() has
 * ended.
 */
#include "session/AudioRouting.h"

#include "audio/GlassesAudioOutput.h"
#include "audio/GlassesAudioStream.h"
#include "platform/SerialQueue.h"
#include "session/ShutdownGate.h"

AudioRouting::AudioRouting(std::weak_ptr<const void> owner, std::function<void(const QString&)> log,
                           std::function<void(const QString&)> notice)
    : owner(std::move(owner)), log(std::move(log)), notice(std::move(notice)) {}

// Defined here, where GlassesAudioOutput is complete, because unique_ptr needs the whole type to
// delete it.
AudioRouting::~AudioRouting() = default;

void AudioRouting::connect(Connection made) {
    connection = std::move(made);
    update();
}

void AudioRouting::setSpeakers(bool on) {
    // With a recording attached update() leaves the stream running, so the output has to be ended
    // here.
    if (!on) {
        // The next switch-on tries the speakers again.
        dropOutput();
        outputFailed = false;
    }
    speakers = on;
    update();
}

void AudioRouting::attachRecording(AudioPacketSink* sink) {
    recording = sink;
    update();
}

void AudioRouting::stop(ShutdownGate& gate) {
    stopped = true;
    if (stream) {
        // Entered before the stream is asked to stop, so the gate cannot count as empty while the
        // stop is under way.
        gate.enter();
        // The owner is let go on the main queue.
        stream->stop([hold = owner.lock(), &gate]() mutable {
            SerialQueue::main().post([hold = std::move(hold), &gate] { gate.leave(); });
        });
    }
    // With stopped set this takes the teardown path, and no later call can start a stream again.
    update();
}

void AudioRouting::update() {
    const bool needed = !stopped && connection && (recording || speakers);
    if (needed) {
        if (stream) {
            return;
        }
        const QUuid made = QUuid::createUuid();
        generation = made;
        const auto onMain = [owner = owner, this, made](auto work) {
            SerialQueue::main().post([owner, this, made, work = std::move(work)] {
                // Order matters: locking the owner first proves that `this` still exists before
                // generation is read, and holding the lock keeps it alive through work().
                if (auto alive = owner.lock(); alive && generation == made) {
                    work();
                }
            });
        };
        stream = GlassesAudioStream::create(
            connection->adb, connection->target, connection->server,
            [onMain, this](GlassesAudioPacket received) {
                onMain([this, received = std::move(received)] { packet(received); });
            },
            [onMain, this] { onMain([this] { failed(); }); });
        log(QStringLiteral("audio_start scid=") + stream->scid);
        stream->start();
        return;
    }
    // A fresh id matches no earlier handler, so packets still waiting on the main queue are
    // dropped.
    generation = QUuid::createUuid();
    if (stream) {
        stream->stop();
        stream.reset();
    }
    receivedPackets = false;
    dropOutput();
}

void AudioRouting::dropOutput() {
    if (!output) {
        return;
    }
    const GlassesAudioOutput::Stats stats = output->stats();
    log(QStringLiteral("audio_output_end played=") + QString::number(stats.played) +
        QStringLiteral(" dropped=") + QString::number(stats.dropped) +
        QStringLiteral(" underruns=") + QString::number(stats.underruns));
    output.reset();
}

void AudioRouting::packet(const GlassesAudioPacket& packet) {
    if (!receivedPackets) {
        receivedPackets = true;
        log(QStringLiteral("audio_first_packet bytes=") + QString::number(packet.pcm.size()));
    }
    // Every packet reaches a running or waiting recording, whatever the speakers do.
    if (recording) {
        recording->push(packet);
    }
    if (!speakers || outputFailed) {
        return;
    }
    if (!output) {
        auto made = GlassesAudioOutput::make();
        if (auto* error = std::get_if<QString>(&made)) {
            // Remembered until the speakers are switched off, so the notice appears once and not
            // with each packet.
            outputFailed = true;
            log(QStringLiteral("audio_output_failed reason=\"") + *error + QLatin1Char('"'));
            notice(QStringLiteral("无法在 Mac 播放眼镜声音"));
            return;
        }
        output = std::move(std::get<std::unique_ptr<GlassesAudioOutput>>(made));
    }
    output->play(packet);
}

void AudioRouting::failed() {
    log(QStringLiteral("audio_failed"));
    stream.reset();
    receivedPackets = false;
    dropOutput();
    if (recording) {
        recording->close();
    }
    notice(QStringLiteral("眼镜音频暂不可用"));
}
