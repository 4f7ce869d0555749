/*
 * Reads std::chrono::steady_clock as whole nanoseconds; the seconds form divides that count by
 * 1e9, so 1,500,000,000 gives 1.5.
 */
#include "platform/Uptime.h"

#include <chrono>

namespace Uptime {

std::uint64_t nanoseconds() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

double seconds() {
    return static_cast<double>(nanoseconds()) / 1e9;
}

} // namespace Uptime
