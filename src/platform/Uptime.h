#pragma once

#include <cstdint>

// The desktop's monotonic clock: nanoseconds for arrival times and freshness checks, seconds
// for user-interface timing. Both count from the same origin and never jump.
namespace Uptime {
std::uint64_t nanoseconds();
double seconds();
} // namespace Uptime
