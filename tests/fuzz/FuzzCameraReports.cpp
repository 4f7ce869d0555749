// What the glasses' shell reports for the camera view: the camera service's mount (orientation
// and facing) and the thermal service's status.
#include "immersive/CameraMount.h"
#include "immersive/GlassesThermalStatus.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString report =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    CameraMount::parse(report);
    glassesThermalStatus(report);
    return 0;
}
