#pragma once

#include <optional>

// The figures of the statistics line over the picture.
struct PreviewStatistics {
    // Frames drawn on the screen in the last second.
    double framesPerSecond = 0;
    // From a frame's arrival on this computer to its swap on the screen, the mean over the last
    // second; none before a frame was drawn in it.
    std::optional<double> latencyMilliseconds;
    // Frames the decoder gave that never reached the screen, since the session started.
    int dropped = 0;

    bool operator==(const PreviewStatistics&) const = default;
};
