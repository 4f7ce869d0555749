#pragma once

#include "media/GlassesDisplayMode.h"
#include "track/ScrcpyVideoSource.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

// Reads the scrcpy video stream: the 69-byte header, then size announcements and frame packets
// behind 12-byte headers. Bytes are kept until a whole packet is there. Errors are thrown as
// TrackError; the stream is then unusable.
class VideoStreamParser {
public:
    static constexpr int headerSize = 69;
    static constexpr int packetHeaderSize = 12;
    static constexpr std::uint32_t maximumDimension = 4096;
    static constexpr std::uint32_t maximumFrameSize = 0x800000;

    struct Handlers {
        // The device name of the header classified (screen source only).
        std::function<void(GlassesDisplayMode)> reportDisplayMode;
        std::function<void(QString)> reportInfo;
        // A size announcement arrived; width() and height() are still the old size.
        std::function<void()> resizing;
        // The new size is in place: decoding must start over with new parameter sets.
        std::function<void()> resized;
        // One frame packet: its payload (without a camera time stamp; the bytes are the
        // parser's, valid during the call), stampAndFlags, exposure and arrival time. May throw
        // TrackError.
        std::function<void(QByteArrayView payload, std::uint64_t flags,
                           std::optional<std::int64_t> exposure, std::uint64_t arrival)>
            decode;
        // The device name of the header (screen source only): empty when the server sent none
        // or its bytes are no valid UTF-8.
        std::function<void(QString)> reportDeviceName;
    };

    // With a pose feed, bit 60 marks frames that begin with a camera time stamp.
    VideoStreamParser(ScrcpyVideoSource source, bool hasPoseFeed, Handlers handlers);

    // Appends a chunk that arrived at `arrival` (uptime nanoseconds) and consumes every complete
    // packet.
    void parse(const QByteArray& chunk, std::uint64_t arrival);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

private:
    ScrcpyVideoSource source;
    bool hasPoseFeed;
    Handlers handlers;
    QByteArray pending;
    bool needsHeader = true;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};
