#pragma once

#include <QString>
#include <optional>

// How the glasses' camera is mounted, from the camera service's report
// ("dumpsys media.camera" filtered to its device, facing and orientation lines).
struct CameraMount {
    // Never fails: a report without a usable camera gives no id and 0 degrees.
    static CameraMount parse(const QString& report);

    // The camera's id in the glasses' camera service.
    std::optional<QString> id;
    // The sensor's orientation: 0, 90, 180 or 270.
    int degrees = 0;

    bool operator==(const CameraMount&) const = default;
};
