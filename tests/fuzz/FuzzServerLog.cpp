// The scrcpy server's console output: failure lines, head poses and the focal length, read to
// the end through the pose feed.
#include "track/GlassesPoseFeed.h"
#include "track/ServerLog.h"

#include <QBuffer>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer output(&bytes);
    output.open(QIODevice::ReadOnly);
    GlassesPoseFeed feed;
    ServerLog::readServerLog(output, &feed);

    const auto snapshot = feed.snapshot();
    if (snapshot.poses.size() > GlassesPoseFeed::capacity) {
        __builtin_trap();
    }
    for (std::size_t i = 1; i < snapshot.poses.size(); ++i) {
        if (snapshot.poses[i].timestamp <= snapshot.poses[i - 1].timestamp) {
            __builtin_trap();
        }
    }
    return 0;
}
