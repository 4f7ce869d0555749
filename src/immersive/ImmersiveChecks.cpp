#include "immersive/ImmersiveChecks.h"

#include <algorithm>
#include <limits>

namespace {

constexpr double lateTransit = 150'000; // µs beyond the track's best transit
constexpr int lateFramesAllowed = 5;
constexpr std::uint64_t staleFrame = 400'000'000;       // ns since the newest frame arrived
constexpr std::uint64_t firstFrameWait = 5'000'000'000; // ns after the track was opened
constexpr std::uint64_t thermalInterval = 10'000'000'000;

} // namespace

void ImmersiveChecks::trackOpened(std::uint64_t now) {
    startedAt = now;
    minimumTransit = std::numeric_limits<double>::infinity();
    lateFrames = 0;
}

bool ImmersiveChecks::tooLate(const TrackFrame& frame) {
    // Two unrelated clocks: only the changes of their difference mean anything.
    const double transit = double(frame.received) / 1000 - double(frame.pts);
    minimumTransit = std::min(minimumTransit, transit);
    if (transit - minimumTransit > lateTransit) {
        return ++lateFrames > lateFramesAllowed;
    }
    lateFrames = 0;
    return false;
}

bool ImmersiveChecks::stale(const std::optional<TrackFrame>& latest, std::uint64_t now) const {
    return latest ? now - std::min(now, latest->received) >= staleFrame
                  : now - std::min(now, startedAt) >= firstFrameWait;
}

bool ImmersiveChecks::thermalDue(std::uint64_t now) {
    if (readingThermal || (thermalSampleAt != 0 && now - thermalSampleAt < thermalInterval)) {
        return false;
    }
    thermalSampleAt = now;
    readingThermal = true;
    return true;
}

ImmersiveChecks::GlassesHeat ImmersiveChecks::glassesHeat(int status) {
    return status > 2 ? GlassesHeat::hot : status == 2 ? GlassesHeat::warm : GlassesHeat::fine;
}
