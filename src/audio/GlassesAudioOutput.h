#pragma once

#include "media/GlassesAudioPacket.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <variant>

class QAudioSink;
class QIODevice;
class QTimer;

// Plays the glasses' packets on the computer's default output: 48 kHz stereo 16-bit, pushed to a
// QAudioSink. At most `scheduledLimit` packets wait between `play` and the speakers; a packet
// arriving while they wait is dropped, so the delay stays bounded. Main thread only.
class GlassesAudioOutput {
    struct Passkey {};

public:
    static constexpr int scheduledLimit = 8;

    struct Stats {
        std::uint64_t played = 0;
        // Packets refused because `scheduledLimit` were waiting.
        std::uint64_t dropped = 0;
        // Times the sink ran dry while the stream went on.
        std::uint64_t underruns = 0;
    };

    // The output, or why the sound system would not open one.
    static std::variant<std::unique_ptr<GlassesAudioOutput>, QString> make();
    explicit GlassesAudioOutput(Passkey);
    ~GlassesAudioOutput();
    GlassesAudioOutput(const GlassesAudioOutput&) = delete;
    GlassesAudioOutput& operator=(const GlassesAudioOutput&) = delete;

    // Schedules one packet; a trailing partial frame is ignored. Never fails; drops when full.
    void play(const GlassesAudioPacket& packet);
    Stats stats() const { return counts; }
    // Called once per packet when its first sample leaves the sink's buffer, with the uptime
    // (nanoseconds) of that moment.
    std::function<void(const GlassesAudioPacket&, std::uint64_t)> packetLeft;

private:
    struct Scheduled {
        GlassesAudioPacket packet;
        // Positions in the bytes handed to the sink since it started.
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        bool left = false;
    };

    void feed();
    // Bytes the sink has played (or is playing) of all it was given.
    std::uint64_t consumed() const;

    std::unique_ptr<QAudioSink> sink;
    QIODevice* device = nullptr; // owned by `sink`
    std::unique_ptr<QTimer> feeder;
    // Handed to `play` and not yet consumed, in order; the bytes of the first `written` are in
    // the sink, the rest wait for room.
    std::deque<Scheduled> scheduled;
    std::uint64_t queuedEnd = 0;
    std::uint64_t written = 0;
    bool wasPlaying = false;
    Stats counts;
};
