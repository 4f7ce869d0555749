// The scrcpy video stream as it comes off the socket: header, size announcements and frame
// packets, cut at arbitrary read boundaries. The first byte picks the source (screen, or camera
// with time stamps), the second seeds the read sizes.
#include "track/TrackError.h"
#include "track/VideoStreamParser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const bool camera = data[0] & 1;
    std::uint32_t seed = data[1] | 1u;
    data += 2;
    size -= 2;

    const auto source =
        camera ? ScrcpyVideoSource::camera(false, std::nullopt) : ScrcpyVideoSource::screen();
    qsizetype delivered = 0;
    VideoStreamParser::Handlers handlers;
    handlers.reportDisplayMode = [](GlassesDisplayMode) {};
    handlers.reportInfo = [](const QString&) {};
    handlers.resizing = [] {};
    handlers.resized = [] {};
    handlers.decode = [&](QByteArrayView payload, std::uint64_t, std::optional<std::int64_t>,
                          std::uint64_t) {
        if (payload.size() > qsizetype(VideoStreamParser::maximumFrameSize)) {
            __builtin_trap();
        }
        delivered += payload.size();
    };
    VideoStreamParser parser(source, camera, handlers);

    std::size_t offset = 0;
    try {
        while (offset < size) {
            // A small linear congruential generator: reads of 1 to 4096 bytes.
            seed = seed * 1103515245u + 12345u;
            const std::size_t read = std::min<std::size_t>(size - offset, 1 + (seed >> 16) % 4096);
            // The parser copies what it keeps, so the read may borrow the input's bytes.
            parser.parse(QByteArray::fromRawData(reinterpret_cast<const char*>(data + offset),
                                                 static_cast<qsizetype>(read)),
                         offset);
            offset += read;
            if (parser.width() > VideoStreamParser::maximumDimension ||
                parser.height() > VideoStreamParser::maximumDimension) {
                __builtin_trap();
            }
        }
    } catch (const TrackError&) {
        // The stream is refused with its text; nothing more is read from it.
    }
    // Never more payload than bytes arrived.
    if (std::size_t(delivered) > size) {
        __builtin_trap();
    }
    return 0;
}
