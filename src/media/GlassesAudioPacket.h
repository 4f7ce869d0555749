#pragma once

#include <QByteArray>
#include <cstdint>

// One packet of the glasses' sound: interleaved stereo frames of two signed 16-bit little-endian
// samples (left, right), 4 bytes per frame, 48 000 frames per second.
struct GlassesAudioPacket {
    QByteArray pcm;
    // The server's time stamp, microseconds on the glasses' clock (the video's time base).
    std::uint64_t sourceTime = 0;
    // Uptime in nanoseconds when the chunk that completed the packet was processed.
    std::uint64_t received = 0;
};
