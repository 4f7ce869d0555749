#pragma once

#include "media/TrackFrame.h"

#include <cstdint>
#include <optional>

// When the first-person camera must step down or give up: frames arriving late, a picture gone
// stale or never come, and when the glasses' heat is due for a look. Decides only; the camera
// acts. Main thread only.
class ImmersiveChecks {
public:
    // What the glasses' thermal status asks of the camera.
    enum class GlassesHeat { fine, warm, hot };

    // A camera track was opened at uptime `now`.
    void trackOpened(std::uint64_t now);
    // A new frame arrived: true once more than five in a row came 150 ms later than the track's
    // best.
    bool tooLate(const TrackFrame& frame);
    // No frame for 0.4 s, or none 5 s after the track was opened.
    bool stale(const std::optional<TrackFrame>& latest, std::uint64_t now) const;

    // The camera was started: the glasses' heat is looked at on the next tick.
    void started() { thermalSampleAt = 0; }
    // Whether to read the glasses' heat now (every 10 s, one reading at a time); true marks a
    // reading begun, which `thermalRead` ends.
    bool thermalDue(std::uint64_t now);
    void thermalRead() { readingThermal = false; }
    static GlassesHeat glassesHeat(int status);

private:
    std::uint64_t startedAt = 0;
    double minimumTransit = 0;
    int lateFrames = 0;
    std::uint64_t thermalSampleAt = 0;
    bool readingThermal = false;
};
