#pragma once

#include <cstdint>
#include <memory>
#include <optional>

extern "C" {
#include <libavutil/frame.h>
}

// One decoded picture: a ref-counted 4:2:0 AVFrame (NV12 or planar YUV) with the stream's
// presentation time (microseconds, glasses clock), the arrival time of the chunk that completed
// its packet (uptime nanoseconds) and, for time-stamped camera frames, the exposure time.
struct TrackFrame {
    using Image = std::shared_ptr<const AVFrame>;

    // Takes over a frame from the decoder; it is freed with the last copy of the image.
    static Image adopt(AVFrame* frame);

    Image image;
    std::int64_t pts = 0;
    std::uint64_t received = 0;
    std::optional<std::int64_t> exposure;
};
