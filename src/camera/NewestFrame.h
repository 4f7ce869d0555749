#pragma once

#include "media/TrackFrame.h"

#include <mutex>
#include <utility>

// The hand-off of camera frames to a queue that may be busy: a newer frame replaces one that
// still waits, so late frames are dropped instead of piling up. Any thread.
class NewestFrame {
public:
    // True when the slot was empty: the caller then posts one `take` to its queue.
    bool offer(TrackFrame::Image image) {
        const std::lock_guard guard(lock);
        const bool wasEmpty = !waiting;
        waiting = std::move(image);
        return wasEmpty;
    }
    TrackFrame::Image take() {
        const std::lock_guard guard(lock);
        return std::exchange(waiting, nullptr);
    }

private:
    std::mutex lock;
    TrackFrame::Image waiting;
};
