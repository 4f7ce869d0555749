#pragma once

#include "media/FrameSink.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The hand-off of decoded frames from the decoder's thread to the main thread, one frame in
// flight: a burst collapses into its newest frame, and one hop to the main queue takes it.
//
// Data path: decoder thread → `push` (lock) → main queue → `take` → the session's frame loop.
class FrameSlot final : public FrameSink, public std::enable_shared_from_this<FrameSlot> {
public:
    // `arrived` runs on the main queue after pushes; it takes the frame with `take`.
    explicit FrameSlot(std::function<void()> arrived) : arrived(std::move(arrived)) {}

    void push(TrackFrame frame) override;
    std::optional<TrackFrame> take();
    // Frames that never left the slot: a newer one came before the main queue took them.
    int collapsed();

private:
    // Immutable after construction; it holds the session weakly.
    const std::function<void()> arrived;
    std::mutex lock;
    // Under `lock`.
    std::optional<TrackFrame> pending;
    int collapsed_ = 0;
};
