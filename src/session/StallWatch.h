#pragma once

#include <cstdint>
#include <optional>

// A picture that stops coming after its first frames counts as paused until frames come again:
// 2 s without a frame. Uptime nanoseconds; main thread.
class StallWatch {
public:
    // A frame arrived; whether the picture was paused until now.
    bool frameArrived(std::uint64_t now);
    // How long no frame has come (ns) when the picture becomes paused at `now`, once.
    std::optional<std::uint64_t> check(std::uint64_t now);
    bool paused() const { return paused_; }

private:
    std::uint64_t lastFrameAt = 0;
    bool paused_ = false;
};
