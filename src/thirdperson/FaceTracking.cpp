#include "thirdperson/FaceTracking.h"

#include <algorithm>
#include <cmath>

namespace {

double distance(QPointF a, QPointF b) {
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

} // namespace

bool FaceTracking::begin(double now) {
    if (detecting || now < nextAnalysis) {
        return false;
    }
    detecting = true;
    // Detections keep to a 0.05 s beat rather than waiting 0.05 s after each one: a 30 Hz camera
    // then gets 20 a second, not 15. A beat missed (a slow detection, a gap in the frames) starts
    // a new one.
    nextAnalysis = now - nextAnalysis < 0.05 ? nextAnalysis + 0.05 : now + 0.05;
    return true;
}

std::optional<QRectF> FaceTracking::previous(double time) const {
    return face_ && time - faceTime < 0.65 ? face_ : std::nullopt;
}

void FaceTracking::finish(const std::vector<QRectF>& boxes, double time) {
    detecting = false;
    const auto chosen = chooseFace(boxes, previous(time));
    ++tally.detections;
    if (!chosen) {
        // The face ages.
        return;
    }
    const auto prior = face_ && time - faceTime < 0.4 ? face_ : std::nullopt;
    face_ = smooth(*chosen, prior, time - faceTime);
    faceTime = time;
    ++tally.found;
}

double FaceTracking::opacity(double now) const {
    return std::clamp((faceTime - now + 0.56) / 0.26, 0.0, 1.0);
}

std::optional<QRectF> FaceTracking::chooseFace(const std::vector<QRectF>& boxes,
                                               const std::optional<QRectF>& previous) {
    std::optional<QRectF> best;
    double bestScore = 0;
    for (const QRectF& box : boxes) {
        if (box.width() < 0.045 || box.height() < 0.06) {
            continue;
        }
        if (!previous) {
            // The largest; on equal area the earlier one.
            const double area = box.width() * box.height();
            if (!best || area > bestScore) {
                best = box;
                bestScore = area;
            }
            continue;
        }
        // A face that jumps farther than this is lost rather than followed.
        const double d = distance(box.center(), previous->center());
        if (d > std::max(0.85 * previous->width(), 0.12)) {
            continue;
        }
        if (!best || d < bestScore) {
            best = box;
            bestScore = d;
        }
    }
    return best;
}

QRectF FaceTracking::smooth(const QRectF& box, const std::optional<QRectF>& prior, double elapsed) {
    if (!prior) {
        return box;
    }
    // Large moves get a short time constant, small jitters a long one (up to 0.105 s).
    const double tau = std::max(0.105 - 0.9 * distance(box.center(), prior->center()), 0.035);
    const double k = std::exp(-std::clamp(elapsed, 0.0, 0.15) / tau);
    const auto ease = [k](double from, double to) { return from + (to - from) * (1 - k); };
    return {ease(prior->x(), box.x()), ease(prior->y(), box.y()), ease(prior->width(), box.width()),
            ease(prior->height(), box.height())};
}
