// The preview's sound: one audio stream while sound is needed (the audio button is on, or a
// recording runs or waits for sound), its packets routed to the recording and the speakers.
//
// Data path: stream queue (packet) → main queue (generation check) → recording, if any, and
// GlassesAudioOutput when the button is on → QAudioSink.
#include "preview/CapturePreview.h"

#include "audio/GlassesAudioOutput.h"
#include "audio/GlassesAudioStream.h"
#include "platform/SerialQueue.h"
#include "preview/PreviewWindow.h"
#include "services/ProjectionLanguage.h"
#include "ui/PreviewDockButton.h"
#include "ui/ProjectionPalette.h"

void CapturePreview::toggleAudio() {
    // The owner answers with setAudioEnabled, so its switch, this button and the stream agree.
    changeAudio(audioButton->isChecked());
}

void CapturePreview::setAudioEnabled(bool enabled) {
    if (!enabled) {
        // The next switch-on tries the speakers again.
        dropAudioOutput();
        audioOutputFailed = false;
    }
    audioButton->setOn(enabled);
    audioButton->setSymbol(enabled ? QStringLiteral("speaker.wave.2")
                                   : QStringLiteral("speaker.slash"));
    if (enabled) {
        styleDockButton(audioButton, ProjectionPalette::rgb(0.839, 0.949, 1.0),
                        ProjectionPalette::rgb(0.031, 0.176, 0.302, 0.96),
                        ProjectionPalette::rgb(0, 0.588, 1.0, 0.9));
    } else {
        styleDockButton(audioButton, QColor(), QColor(), QColor());
    }
    updateAudioStream();
}

void CapturePreview::dropAudioOutput() {
    if (!audioOutput) {
        return;
    }
    const GlassesAudioOutput::Stats stats = audioOutput->stats();
    record(QStringLiteral("audio_output_end played=") + QString::number(stats.played) +
           QStringLiteral(" dropped=") + QString::number(stats.dropped) +
           QStringLiteral(" underruns=") + QString::number(stats.underruns));
    audioOutput.reset();
}

void CapturePreview::setRecordingSound(std::optional<RecordingSound> sound) {
    recordingSound = std::move(sound);
    updateAudioStream();
}

void CapturePreview::updateAudioStream() {
    const bool needed = !stopped && audioConnection && (recordingSound || audioButton->isChecked());
    if (needed) {
        if (audioStream) {
            return;
        }
        const QUuid generation = QUuid::createUuid();
        audioGeneration = generation;
        const std::weak_ptr<CapturePreview> weak = weak_from_this();
        audioStream = GlassesAudioStream::create(
            audioConnection->adb, audioConnection->target, audioConnection->server,
            [weak, generation](GlassesAudioPacket packet) {
                SerialQueue::main().post([weak, generation, packet = std::move(packet)] {
                    if (auto self = weak.lock(); self && self->audioGeneration == generation) {
                        self->audioPacket(packet);
                    }
                });
            },
            [weak, generation] {
                SerialQueue::main().post([weak, generation] {
                    if (auto self = weak.lock(); self && self->audioGeneration == generation) {
                        self->audioFailed();
                    }
                });
            });
        record(QStringLiteral("audio_start scid=") + audioStream->scid);
        audioStream->start();
        return;
    }
    audioGeneration = QUuid::createUuid();
    if (audioStream) {
        audioStream->stop();
        audioStream.reset();
    }
    audioHasPackets = false;
    dropAudioOutput();
}

void CapturePreview::audioPacket(const GlassesAudioPacket& packet) {
    if (!audioHasPackets) {
        audioHasPackets = true;
        record(QStringLiteral("audio_first_packet bytes=") + QString::number(packet.pcm.size()));
    }
    // Every packet reaches a running or waiting recording, whatever the speakers do.
    if (recordingSound) {
        recordingSound->packet(packet);
    }
    if (!audioButton->isChecked() || audioOutputFailed) {
        return;
    }
    if (!audioOutput) {
        auto made = GlassesAudioOutput::make();
        if (auto* error = std::get_if<QString>(&made)) {
            audioOutputFailed = true;
            record(QStringLiteral("audio_output_failed reason=\"") + *error + QLatin1Char('"'));
            postNotice(QStringLiteral("无法在 Mac 播放眼镜声音"));
            return;
        }
        audioOutput = std::move(std::get<std::unique_ptr<GlassesAudioOutput>>(made));
    }
    audioOutput->play(packet);
}

void CapturePreview::audioFailed() {
    record(QStringLiteral("audio_failed"));
    audioStream.reset();
    audioHasPackets = false;
    dropAudioOutput();
    if (recordingSound) {
        recordingSound->failed();
    }
    postNotice(QStringLiteral("眼镜音频暂不可用"));
}
