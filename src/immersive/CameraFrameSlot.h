#pragma once

#include "media/TrackFrame.h"

#include <mutex>
#include <optional>

// Hands camera frames from a track's decoder thread to the main thread, one at a time: a newer
// frame replaces the one waiting, an older one is dropped.
class CameraFrameSlot {
public:
    // True when the slot was empty: the caller then posts one `take` to the main queue.
    bool offer(TrackFrame frame);
    std::optional<TrackFrame> take();

private:
    std::mutex lock;
    // Under `lock`.
    std::optional<TrackFrame> waiting;
};
