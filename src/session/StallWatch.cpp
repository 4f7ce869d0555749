/*
 * Compares the last frame's time with the current time to report a pause once.
 */
#include "session/StallWatch.h"

namespace {

constexpr std::uint64_t pauseAfter = 2'000'000'000;

} // namespace

bool StallWatch::frameArrived(std::uint64_t now) {
    lastFrameAt = now;
    const bool resumed = paused_;
    paused_ = false;
    return resumed;
}

std::optional<std::uint64_t> StallWatch::check(std::uint64_t now) {
    // At 1.9 s nothing is returned; at 2 s the age is.
    if (paused_ || lastFrameAt == 0 || now - lastFrameAt < pauseAfter) {
        return std::nullopt;
    }
    paused_ = true;
    return now - lastFrameAt;
}
