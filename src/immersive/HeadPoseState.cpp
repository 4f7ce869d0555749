/*
 * Each update tests whether the newest frame's exposure can be matched to a rotation, records
 * changes of state, and keeps the snapshot from which corrections are later computed for whichever
 * frame is shown.
 */
#include "immersive/HeadPoseState.h"

#include <cmath>
#include <utility>

std::optional<QString> HeadPoseState::update(GlassesPoseFeed::Snapshot snapshot,
                                             const TrackFrame& latest, std::uint64_t now) {
    std::optional<QString> line;
    std::optional<HeadTracking::Quaternion> r;
    if (latest.exposure) {
        r = HeadTracking::rotation(*latest.exposure, snapshot.poses, now);
    }
    const bool active = r && snapshot.focal;
    if (active != tracking) {
        // `active` implies that the frame has an exposure, so it can be dereferenced here.
        if (active && !hasTracked_ && !snapshot.poses.empty()) {
            line = QStringLiteral("3DoF active rate_samples=%1 frame_to_pose_ms=%2")
                       .arg(snapshot.poses.size())
                       .arg((snapshot.poses.back().timestamp - *latest.exposure) / 1000);
        }
        hasTracked_ |= active;
        tracking = active;
        ++revision_;
    }
    if (active) {
        const auto& q = *r;
        const auto& p = lastRenderRotation;
        const double dot = q[0] * p[0] + q[1] * p[1] + q[2] * p[2] + q[3] * p[3];
        // The sign is ignored because q and -q are the same rotation. For unit quaternions the
        // limit is a turn of about 0.11 degrees; the stored rotation stays put below it, so slow
        // drift adds up until it counts.
        if (std::abs(dot) < 0.9999995) {
            lastRenderRotation = q;
            ++revision_;
        }
    }
    poses_ = std::move(snapshot);
    return line;
}

void HeadPoseState::reset() {
    poses_ = {};
    tracking = false;
    hasTracked_ = false;
    lastRenderRotation = HeadTracking::neutral;
    // The revision goes on counting instead of restarting, so a reader comparing it notices the
    // reset.
    ++revision_;
}

std::optional<HeadTracking::Quaternion> HeadPoseState::correction(const TrackFrame& frame,
                                                                  std::uint64_t now) const {
    if (!hasTracked_ || !poses_.focal) {
        return std::nullopt;
    }
    std::optional<HeadTracking::Quaternion> r;
    if (frame.exposure) {
        r = HeadTracking::rotation(*frame.exposure, poses_.poses, now);
    }
    // Once tracking has been on, every frame is warped (the identity too), which keeps the
    // enlarged framing steady.
    return r.value_or(HeadTracking::neutral);
}
