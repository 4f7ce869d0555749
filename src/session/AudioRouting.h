#pragma once

#include "media/AudioPacketSink.h"

#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

class GlassesAudioOutput;
class GlassesAudioStream;
class ShutdownGate;

// The session's sound: one audio stream while sound is needed (the speakers are on, or a
// recording is attached), its packets routed to the recording and the speakers.
//
// Data path: stream queue (packet) → main queue (generation check) → the attached recording's
// `push`, and GlassesAudioOutput while the speakers are on → QAudioSink. Main thread.
class AudioRouting {
public:
    struct Connection {
        QString adb;
        QString target;
        QString server;
    };

    // `owner` keeps this alive: deferred steps hold it weakly, stopping ones strongly.
    AudioRouting(std::weak_ptr<const void> owner, std::function<void(const QString&)> log,
                 std::function<void(const QString&)> notice);
    ~AudioRouting();
    AudioRouting(const AudioRouting&) = delete;
    AudioRouting& operator=(const AudioRouting&) = delete;

    // Where the stream comes from; until it is set, no stream runs.
    void connect(Connection connection);
    // The audio switch: whether the speakers play the sound.
    void setSpeakers(bool on);
    // A recording waiting for sound or running takes every packet, whether or not the speakers
    // play it; while one is attached the stream runs. None detaches it.
    void attachRecording(AudioPacketSink* sink);
    // The running stream has sent a packet.
    bool hasPackets() const { return receivedPackets; }
    // Ends the stream for good; `gate` waits until it has stopped.
    void stop(ShutdownGate& gate);

private:
    void update();
    void packet(const GlassesAudioPacket& packet);
    void failed();
    // Ends the speakers' output, logging what it played and lost.
    void dropOutput();

    const std::weak_ptr<const void> owner;
    const std::function<void(const QString&)> log;
    const std::function<void(const QString&)> notice;
    std::optional<Connection> connection;
    bool stopped = false;
    bool speakers = false;
    AudioPacketSink* recording = nullptr;
    // The stream's handlers hop to the main queue and compare `generation` with the one they were
    // made for.
    std::shared_ptr<GlassesAudioStream> stream;
    QUuid generation = QUuid::createUuid();
    bool receivedPackets = false;
    std::unique_ptr<GlassesAudioOutput> output;
    bool outputFailed = false;
};
