#include "session/SessionTelemetry.h"

#include <algorithm>

namespace {

constexpr std::uint64_t sampleInterval = 15'000'000'000;

QString number(std::int64_t value) {
    return QString::number(value);
}

} // namespace

void SessionTelemetry::frameShown(std::uint64_t received) {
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

std::optional<QString> SessionTelemetry::sample(std::uint64_t now,
                                                const GLPreviewRenderer::Stats& stats) {
    if (lastSample != 0 && now - lastSample < sampleInterval) {
        return std::nullopt;
    }
    lastSample = now;
    const std::int64_t composeAge =
        stats.lastCompleted >= 1 && stats.lastCompleted <= now
            ? static_cast<std::int64_t>((now - stats.lastCompleted) / 1'000'000)
            : -1;
    const QString line =
        QStringLiteral("sample input_frames=") + number(taken) + QStringLiteral(" rendered=") +
        number(stats.completed) + QStringLiteral(" compose_age_ms=") + number(composeAge) +
        QStringLiteral(" input_max_gap_ms=") + number(worstInputGap / 1'000'000) +
        QStringLiteral(" compose_max_gap_ms=") + number(stats.worstGap / 1'000'000) +
        QStringLiteral(" tick_max_gap_ms=") + number(worstTickGap / 1'000'000) +
        QStringLiteral(" drawable_max_wait_ms=") + number(stats.worstDrawableWait / 1'000'000) +
        QStringLiteral(" render_replaced=") + number(stats.replaced) +
        QStringLiteral(" drawable_unavailable=") + number(stats.unavailable);
    worstInputGap = 0;
    worstTickGap = 0;
    return line;
}
