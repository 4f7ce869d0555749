/*
 * Gathers gap and frame figures between calls and turns them into periodic statistics and a log
 * line. The frame and tick calls widen the worst gaps; sampling compares the renderer's totals
 * with the previous reading, then builds the line from the gaps and clears them for the next one.
 */
#include "session/SessionTelemetry.h"

#include <algorithm>

namespace {

constexpr std::uint64_t readingInterval = 1'000'000'000;
constexpr std::uint64_t lineInterval = 15'000'000'000;

QString number(std::int64_t value) {
    return QString::number(value);
}

} // namespace

void SessionTelemetry::frameShown(std::uint64_t received) {
    // Equal or older times are ignored, which also keeps the unsigned subtraction from wrapping.
    // Zero means no frame yet, so the first one sets no gap.
    if (received > lastReceive) {
        if (lastReceive != 0) {
            worstInputGap = std::max(worstInputGap, received - lastReceive);
        }
        lastReceive = received;
    }
}

void SessionTelemetry::tick(std::uint64_t now) {
    if (lastTick != 0) {
        worstTickGap = std::max(worstTickGap, now - lastTick);
    }
    lastTick = now;
}

SessionTelemetry::Sample
SessionTelemetry::sample(std::uint64_t now, const std::function<GLPreviewRenderer::Stats()>& read,
                         int collapsed) {
    // The first call reads at once but yields no statistics, as there is no earlier reading to
    // subtract.
    if (lastReading != 0 && now - lastReading < readingInterval) {
        return {};
    }
    const GLPreviewRenderer::Stats stats = read();
    worstComposeGap = std::max(worstComposeGap, stats.worstGap);
    worstDrawableWait = std::max(worstDrawableWait, stats.worstDrawableWait);
    Sample sample;
    if (lastReading != 0) {
        PreviewStatistics figures;
        const int drawn = stats.framesDrawn - lastStats.framesDrawn;
        // Dividing by the real time elapsed keeps late readings right: 60 frames over 2 s give 30.
        figures.framesPerSecond = drawn * 1e9 / double(now - lastReading);
        if (drawn > 0) {
            // The total grows in nanoseconds: 600'000'000 more over 30 frames is 20 ms each.
            figures.latencyMilliseconds =
                double(stats.arrivalToScreen - lastStats.arrivalToScreen) / drawn / 1e6;
        }
        figures.dropped = collapsed + skipped + stats.framesLost;
        sample.statistics = figures;
    }
    lastReading = now;
    lastStats = stats;
    // Tested only when a reading is taken, so the first reading already carries a line.
    if (lastLine == 0 || now - lastLine >= lineInterval) {
        lastLine = now;
        sample.line = line(now, stats);
        worstInputGap = 0;
        worstTickGap = 0;
        worstComposeGap = 0;
        worstDrawableWait = 0;
    }
    return sample;
}

QString SessionTelemetry::line(std::uint64_t now, const GLPreviewRenderer::Stats& stats) const {
    // -1 stands for no completed frame, or one stamped after `now`, where the unsigned difference
    // would wrap.
    const std::int64_t composeAge =
        stats.lastCompleted >= 1 && stats.lastCompleted <= now
            ? static_cast<std::int64_t>((now - stats.lastCompleted) / 1'000'000)
            : -1;
    return QStringLiteral("sample input_frames=") + number(taken) + QStringLiteral(" rendered=") +
           number(stats.completed) + QStringLiteral(" compose_age_ms=") + number(composeAge) +
           QStringLiteral(" input_max_gap_ms=") + number(worstInputGap / 1'000'000) +
           QStringLiteral(" compose_max_gap_ms=") + number(worstComposeGap / 1'000'000) +
           QStringLiteral(" tick_max_gap_ms=") + number(worstTickGap / 1'000'000) +
           QStringLiteral(" drawable_max_wait_ms=") + number(worstDrawableWait / 1'000'000) +
           QStringLiteral(" render_replaced=") + number(stats.replaced) +
           QStringLiteral(" drawable_unavailable=") + number(stats.unavailable) +
           QStringLiteral(" plain_drawn=") + number(stats.plainDrawn);
}
