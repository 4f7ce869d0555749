#pragma once

#include "preview/PreviewStatistics.h"
#include "render/GLPreviewRenderer.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

// What the session counts of its picture: frames taken from the decoder, the largest gaps between
// their arrivals and between display ticks, the renderer's figures read once a second for the
// statistics line, and every 15 s one diagnostics line. Main thread.
class SessionTelemetry {
public:
    // A frame was taken from the frame slot.
    void frameTaken() { taken += 1; }
    // A frame was shown; `received` is when its last chunk came (uptime ns).
    void frameShown(std::uint64_t received);
    // A frame taken was passed over: it was not newer than the one shown.
    void frameSkipped() { skipped += 1; }
    void tick(std::uint64_t now);

    struct Sample {
        std::optional<PreviewStatistics> statistics;
        std::optional<QString> line;
    };
    // Reads the renderer's figures with `read` once a second has passed since the last reading
    // (each reading restarts its worst gaps), and gives the statistics of that second, and the
    // diagnostics line when it is due. `collapsed` counts the frames the frame slot let go.
    Sample sample(std::uint64_t now, const std::function<GLPreviewRenderer::Stats()>& read,
                  int collapsed);
    int framesTaken() const { return taken; }

private:
    QString line(std::uint64_t now, const GLPreviewRenderer::Stats& stats) const;

    int taken = 0;
    int skipped = 0;
    std::uint64_t lastReceive = 0;
    std::uint64_t worstInputGap = 0;
    std::uint64_t lastTick = 0;
    std::uint64_t worstTickGap = 0;
    // The renderer's worst gaps since the last diagnostics line: its readings restart them.
    std::uint64_t worstComposeGap = 0;
    std::uint64_t worstDrawableWait = 0;
    std::uint64_t lastReading = 0;
    GLPreviewRenderer::Stats lastStats;
    std::uint64_t lastLine = 0;
};
