/*
 * Reassembles a byte stream that arrives in arbitrary chunks: bytes gather in `pending`, the first
 * four must match the codec identifier, and each later whole packet goes to the callback while an
 * unfinished tail waits for the next call.
 */
#include "audio/GlassesAudioParser.h"

#include "platform/Uptime.h"

#include <QtEndian>

namespace {

constexpr char rawCodec[] = {'\0', 'r', 'a', 'w'};
constexpr int packetHeader = 12;
// The server keeps flags in the three top bits of the time stamp; raw audio never sets them.
constexpr std::uint64_t flagBits = 0xE000000000000000ULL;

} // namespace

bool GlassesAudioParser::deliver(const QByteArray& chunk,
                                 const std::function<void(GlassesAudioPacket)>& packet) {
    pending += chunk;
    if (!headerRead_) {
        if (pending.size() < 4) {
            return true;
        }
        if (QByteArrayView(pending).first(4) != QByteArrayView(rawCodec, 4)) {
            return false;
        }
        headerRead_ = true;
        pending.remove(0, 4);
    }
    const std::uint64_t now = Uptime::nanoseconds();
    // Valid only while `pending` stays unmodified, so the trim has to wait until the loop is done.
    const auto* bytes = reinterpret_cast<const uchar*>(pending.constData());
    qsizetype offset = 0;
    while (pending.size() - offset >= packetHeader) {
        const auto sourceTime = qFromBigEndian<quint64>(bytes + offset);
        const auto size = qFromBigEndian<quint32>(bytes + offset + 8);
        if (size == 0 || size > largestPacket || size % 4 != 0 || (sourceTime & flagBits) != 0) {
            return false;
        }
        // The header stays buffered too and is read again next time: a packet of size 3840 is cut
        // once 3852 bytes are there.
        if (pending.size() - offset < packetHeader + qsizetype(size)) {
            break;
        }
        packet(GlassesAudioPacket{pending.mid(offset + packetHeader, size), sourceTime, now});
        offset += packetHeader + size;
    }
    // One trim per call, however many packets it cut.
    pending.remove(0, offset);
    return true;
}
