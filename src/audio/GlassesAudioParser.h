#pragma once

#include "media/GlassesAudioPacket.h"

#include <QByteArray>
#include <functional>

// Cuts the raw audio stream of a scrcpy server into packets: a 4-byte codec identifier, then
// packets of an 8-byte time stamp, a 4-byte size and that many bytes of PCM (big-endian).
class GlassesAudioParser {
public:
    // Appends a chunk and delivers every packet it completes, all with the same `received`.
    // False when the stream is not a valid raw audio stream; the parser is of no further use.
    bool deliver(const QByteArray& chunk, const std::function<void(GlassesAudioPacket)>& packet);
    bool headerRead() const { return headerRead_; }
    // Forgets the bytes of a connection that ended before its codec identifier came.
    void clear() { pending.clear(); }

    static constexpr std::uint32_t largestPacket = 65536;

private:
    QByteArray pending;
    bool headerRead_ = false;
};
