#pragma once

#include <array>
#include <cstdint>

// One head-orientation sample from the camera server's log.
struct GlassesPose {
    // Microseconds on the glasses' camera clock, the clock of the frames' exposure times.
    std::int64_t timestamp = 0;
    // Unit quaternion in vector order (x, y, z, w).
    std::array<double, 4> rotation{0, 0, 0, 1};
    // Desktop uptime in nanoseconds when the line was read.
    std::uint64_t received = 0;
};
