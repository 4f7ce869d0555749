#pragma once

#include "immersive/HeadTracking.h"
#include "media/TrackFrame.h"
#include "track/GlassesPoseFeed.h"

#include <QString>
#include <cstdint>
#include <optional>

// Head tracking on one camera track, brought up to date once per display tick: the poses, whether
// tracking is on and has been, and a revision that changes whenever the warp changes.
class HeadPoseState {
public:
    // The tick's pose snapshot against the newest camera frame; the line to log when tracking
    // comes on for the first time on this track.
    std::optional<QString> update(GlassesPoseFeed::Snapshot snapshot, const TrackFrame& latest,
                                  std::uint64_t now);
    // A new track: nothing tracked yet.
    void reset();

    const GlassesPoseFeed::Snapshot& poses() const { return poses_; }
    bool hasTracked() const { return hasTracked_; }
    std::uint64_t revision() const { return revision_; }

    // The correction head tracking applies to `frame` at uptime `now`, once tracking has been on
    // for this track (the identity when the poses cannot tell); none: shown as it is.
    std::optional<HeadTracking::Quaternion> correction(const TrackFrame& frame,
                                                       std::uint64_t now) const;

private:
    GlassesPoseFeed::Snapshot poses_;
    bool tracking = false;
    bool hasTracked_ = false;
    HeadTracking::Quaternion lastRenderRotation = HeadTracking::neutral;
    std::uint64_t revision_ = 0;
};
