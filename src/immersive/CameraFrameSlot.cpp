/*
 * A mutex guards the single waiting frame, whose time stamp decides replacement.
 */
#include "immersive/CameraFrameSlot.h"

#include <utility>

bool CameraFrameSlot::offer(TrackFrame frame) {
    const std::lock_guard guard(lock);
    if (waiting && waiting->pts >= frame.pts) {
        return false;
    }
    // Replacing a frame returns false because a take is already due.
    const bool wasEmpty = !waiting;
    waiting = std::move(frame);
    return wasEmpty;
}

std::optional<TrackFrame> CameraFrameSlot::take() {
    const std::lock_guard guard(lock);
    return std::exchange(waiting, std::nullopt);
}
