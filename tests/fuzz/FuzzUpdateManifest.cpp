// The release site's update manifest, as the update check reads it once the site answered.
#include "services/ProjectionUpdates.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString running = QStringLiteral("1.4.9");
    const auto answer = ProjectionUpdates::readManifest(body, running);
    if (answer.newer && answer.failure) {
        __builtin_trap();
    }
    // A version offered is well formed and newer than the running one.
    if (answer.newer) {
        const auto offered = ProjectionUpdates::components(*answer.newer);
        if (!offered || !(*ProjectionUpdates::components(running) < *offered)) {
            __builtin_trap();
        }
    }
    return 0;
}
