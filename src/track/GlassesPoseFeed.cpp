/*
 * Picks head poses and camera focal lengths out of log lines and keeps them in one state behind
 * `lock`. `ingest` parses and checks a line before it takes the lock, so a malformed line changes
 * nothing. `snapshot` copies the whole state under the same lock, so poses and focal length belong
 * to one moment.
 */
#include "track/GlassesPoseFeed.h"

#include <QList>
#include <QStringView>
#include <algorithm>
#include <cmath>

bool GlassesPoseFeed::ingest(const QString& line, std::uint64_t received) {
    // Most lines are the server's own; they are told apart before any splitting. Views, not
    // copies: pose lines come with every camera frame.
    const QStringView text = line;
    const auto first = std::find_if(text.begin(), text.end(), [](QChar c) { return c != u' '; });
    // An empty or all-blank line also fails here, so `tokens[0]` below exists.
    if (!text.sliced(first - text.begin()).startsWith(u"QORVI_")) {
        return false;
    }
    const QList<QStringView> tokens = text.split(u' ', Qt::SkipEmptyParts);
    if (tokens[0] == QLatin1String("QORVI_POSE")) {
        if (tokens.size() != 6) {
            return true;
        }
        bool ok = false;
        const qlonglong timestamp = tokens[1].toLongLong(&ok, 10);
        if (!ok || timestamp <= 0) {
            return true;
        }
        std::array<double, 4> q{};
        for (int i = 0; i < 4; ++i) {
            q[i] = tokens[2 + i].toDouble(&ok);
            if (!ok) {
                return true;
            }
        }
        const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
        // Lengths from 0.8 to 1.2 are scaled to 1; an all-zero quaternion is refused before the
        // division.
        if (!std::isfinite(n) || n < 0.8 || n > 1.2) {
            return true;
        }
        for (double& c : q) {
            c /= n;
        }
        const std::lock_guard guard(lock);
        // After timestamp 200, both another 200 and a 150 are dropped.
        if (!state.poses.empty() && state.poses.back().timestamp >= timestamp) {
            return true;
        }
        state.poses.push_back({timestamp, q, received});
        if (state.poses.size() > capacity) {
            state.poses.erase(state.poses.begin());
        }
        return true;
    }
    if (tokens[0] == QLatin1String("QORVI_CAMERA_FOCAL")) {
        if (tokens.size() != 3) {
            return true;
        }
        bool okX = false;
        bool okY = false;
        const double fx = tokens[1].toDouble(&okX);
        const double fy = tokens[2].toDouble(&okY);
        // NaN fails these comparisons and is refused.
        const auto usable = [](double v) { return v >= 0.15 && v <= 5; };
        if (okX && okY && usable(fx) && usable(fy)) {
            const std::lock_guard guard(lock);
            state.focal = std::pair{fx, fy};
        }
        return true;
    }
    // The prefix matched but the word is neither of the two, so the line is left to the caller.
    return false;
}

GlassesPoseFeed::Snapshot GlassesPoseFeed::snapshot() const {
    const std::lock_guard guard(lock);
    return state;
}
