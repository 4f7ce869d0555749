// The scrcpy server's console output: failure lines, head poses and the focal length, fed to the
// log as it comes off the pipe, cut at arbitrary read boundaries. The first byte seeds the read
// sizes.
#include "platform/Uptime.h"
#include "server/ServerLog.h"
#include "track/GlassesPoseFeed.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    std::uint32_t seed = data[0] | 1u;
    const QByteArrayView output(data + 1, qsizetype(size - 1));

    GlassesPoseFeed feed;
    ServerLog log(
        [&feed](const QString& line) { return feed.ingest(line, Uptime::nanoseconds()); });
    for (qsizetype offset = 0; offset < output.size();) {
        // A small linear congruential generator: reads of 1 to 512 bytes.
        seed = seed * 1103515245u + 12345u;
        const qsizetype read = std::min<qsizetype>(output.size() - offset, 1 + (seed >> 16) % 512);
        log.feed(output.sliced(offset, read));
        offset += read;
    }

    // The kept lines and one remainder, never more.
    if (log.text().count(QLatin1Char('\n')) > ServerLog::keptLines) {
        __builtin_trap();
    }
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
