#pragma once

#include "render/GLPreviewRenderer.h"

#include <QString>
#include <cstdint>
#include <optional>

// What the session counts of its picture: frames taken from the decoder, the largest gaps between
// their arrivals and between display ticks, and every 15 s one diagnostics line with the
// renderer's figures. Main thread.
class SessionTelemetry {
public:
    // A frame was taken from the frame slot.
    void frameTaken() { taken += 1; }
    // A frame was shown; `received` is when its last chunk came (uptime ns).
    void frameShown(std::uint64_t received);
    void tick(std::uint64_t now);
    // The sample line when one is due at `now`, after which the largest gaps start over.
    std::optional<QString> sample(std::uint64_t now, const GLPreviewRenderer::Stats& renderer);
    int framesTaken() const { return taken; }

private:
    int taken = 0;
    std::uint64_t lastReceive = 0;
    std::uint64_t worstInputGap = 0;
    std::uint64_t lastTick = 0;
    std::uint64_t worstTickGap = 0;
    std::uint64_t lastSample = 0;
};
