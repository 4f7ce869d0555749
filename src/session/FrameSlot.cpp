/*
 * Passes the newest decoded frame to the main thread with at most one hop queued: a filled slot
 * means a hop is under way, so only a push into an empty slot posts one.
 */
#include "session/FrameSlot.h"

#include "platform/SerialQueue.h"

void FrameSlot::push(TrackFrame frame) {
    {
        const std::lock_guard guard(lock);
        if (pending) {
            collapsed_ += 1;
            if (frame.received > pending->received ||
                (frame.received == pending->received && frame.pts > pending->pts)) {
                pending = std::move(frame);
            }
            // A hop to the main queue is already on its way.
            return;
        }
        pending = std::move(frame);
    }
    SerialQueue::main().post([self = shared_from_this()] { self->arrived(); });
}

int FrameSlot::collapsed() {
    const std::lock_guard guard(lock);
    return collapsed_;
}

std::optional<TrackFrame> FrameSlot::take() {
    std::optional<TrackFrame> frame;
    const std::lock_guard guard(lock);
    // Swapping leaves the slot empty, where a plain move would leave it filled and stop push()
    // from posting again.
    frame.swap(pending);
    return frame;
}
