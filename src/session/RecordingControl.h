#pragma once

#include "compose/CompositionRecipe.h"
#include "media/AudioPacketSink.h"

#include <QRect>
#include <QSizeF>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class AudioRouting;
class CapturePreview;
class PreviewRecording;
class SerialQueue;
class ShutdownGate;

// Screenshots and recordings of the session's picture: the record button's cycle (idle, waiting
// for sound, recording, saving), the notices it posts and the reveal of the last saved file.
// While a recording waits for sound or runs it is attached to the audio routing as its packet
// sink. Main thread.
class RecordingControl final : public AudioPacketSink {
public:
    // What the recording takes from its session.
    struct Host {
        // Keeps everything here alive: deferred steps hold it weakly, the saving strongly.
        std::weak_ptr<const void> owner;
        CapturePreview& view;
        AudioRouting& audio;
        ShutdownGate& shutdown;
        // The frame shown, if any.
        std::function<const std::optional<TrackFrame>&()> shown;
        // The picture of a frame covering a rectangle, as exported.
        std::function<CompositionRecipe(const TrackFrame&, QRect)> compose;
        // Pixel size of the exported picture of a frame.
        std::function<QSizeF(const TrackFrame&)> exportSize;
        std::function<void(const QString&)> log;
        std::function<void(const QString&)> notice;
        // Where a recording saved after `stop` is announced, if anywhere.
        std::function<void(const QString&)> announceAfterStop;
    };

    explicit RecordingControl(Host host);
    ~RecordingControl() override;
    RecordingControl(const RecordingControl&) = delete;
    RecordingControl& operator=(const RecordingControl&) = delete;

    void saveScreenshot();
    void toggle();
    void reveal();
    // A recording runs or waits for its sound.
    bool recording() const { return writer != nullptr || pending.has_value(); }
    // The picture shown changed: the recording takes it from now on.
    void pictureChanged();
    // The display tick: the recording's next picture.
    void tick(std::uint64_t now);
    // The glasses' connection broke: a recording that `stop` then ends says it was cut short.
    void connectionLost();
    // A waiting recording is dropped, a running one is saved with its last pictures.
    void stop();

    // The audio routing's packets while attached.
    void push(const GlassesAudioPacket& packet) override;
    void close() override;

private:
    void begin(QUuid id, bool startAudio);
    void finish();
    void restoreButton();
    void saved(const QString& url, const QString& message);

    Host host;
    bool stopped = false;
    std::shared_ptr<PreviewRecording> writer;
    std::optional<QUuid> pending;
    std::uint64_t since = 0;
    bool finishing = false;
    std::optional<CompositionRecipe> picture;
    // Whether the last picture submitted was the plain decoded frame; none before the first.
    std::optional<bool> plain;
    std::optional<QString> savedCapture;
    // The running recording is being ended by a broken connection.
    bool cutShort = false;
    // PNG encoding and writing.
    std::unique_ptr<SerialQueue> exportQueue;
};
