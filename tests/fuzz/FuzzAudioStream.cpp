// The glasses' raw audio stream, cut at arbitrary read boundaries: the codec identifier, then
// packets of a time stamp, a size and PCM. The first byte seeds the read sizes.
#include "audio/GlassesAudioParser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    std::uint32_t seed = data[0] | 1u;
    data += 1;
    size -= 1;
    GlassesAudioParser parser;
    std::size_t delivered = 0;
    for (std::size_t offset = 0; offset < size;) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t read = std::min<std::size_t>(size - offset, 1 + (seed >> 16) % 8192);
        const bool ok = parser.deliver(
            QByteArray(reinterpret_cast<const char*>(data + offset), static_cast<qsizetype>(read)),
            [&](GlassesAudioPacket packet) {
                // Whole stereo frames of at most one packet's worth.
                if (packet.pcm.isEmpty() || packet.pcm.size() % 4 != 0 ||
                    packet.pcm.size() > qsizetype(GlassesAudioParser::largestPacket)) {
                    __builtin_trap();
                }
                delivered += static_cast<std::size_t>(packet.pcm.size());
            });
        offset += read;
        if (!ok) {
            break;
        }
    }
    if (delivered > size) {
        __builtin_trap();
    }
    return 0;
}
