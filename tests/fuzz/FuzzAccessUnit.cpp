// H.264 access units from the stream: start-code splitting, parameter-set capture and the
// decoder configurations built from what was captured.
#include "track/H264.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView payload(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    for (const auto& [first, last] : H264::annexB(payload)) {
        if (first < 0 || first > last || last > payload.size()) {
            __builtin_trap();
        }
    }
    std::optional<QByteArray> sps;
    std::optional<QByteArray> pps;
    H264::takeParameterSets(payload, sps, pps);
    if (sps && pps) {
        H264::avcConfiguration(*sps, *pps);
        H264::annexBConfiguration(*sps, *pps);
    }
    return 0;
}
