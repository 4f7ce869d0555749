// H.264 access units from the stream: start-code splitting, parameter-set capture and the
// decoder configuration built from what was captured. The first byte says whether the packet is
// a configuration packet.
#include "track/H264.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const bool configuration = data[0] & 1;
    const QByteArrayView payload(reinterpret_cast<const char*>(data + 1),
                                 static_cast<qsizetype>(size - 1));

    for (const auto& [first, last] : H264::annexB(payload)) {
        if (first < 0 || first > last || last > payload.size()) {
            __builtin_trap();
        }
    }
    std::optional<QByteArray> sps;
    std::optional<QByteArray> pps;
    H264::prepareAccessUnit(payload, configuration, sps, pps);
    if (sps && pps) {
        H264::avcConfiguration(*sps, *pps);
    }
    return 0;
}
