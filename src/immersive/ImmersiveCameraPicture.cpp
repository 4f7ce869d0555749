// What ImmersiveCamera contributes to the first-person picture: which camera frame goes under a
// HUD frame, how it is turned upright and how head tracking warps it.
#include "immersive/ImmersiveCamera.h"

#include <cstdlib>

namespace {

constexpr std::uint64_t staleCamera = 400'000'000; // ns
constexpr std::uint64_t freshHud = 109'999'999;    // ns
constexpr std::int64_t pairingWindow = 85'000;     // µs on the glasses' clock

bool olderThan(std::uint64_t received, std::uint64_t now, std::uint64_t limit) {
    return received > now || now - received > limit;
}

} // namespace

std::optional<TrackFrame> ImmersiveCamera::background(const TrackFrame& hud,
                                                      std::uint64_t now) const {
    if (!latest_ || olderThan(latest_->received, now, staleCamera)) {
        return std::nullopt;
    }
    if (olderThan(hud.received, now, freshHud) || buffered_.empty()) {
        return latest_;
    }
    // Both streams come from the glasses, so their time stamps share a clock.
    const TrackFrame* best = nullptr;
    std::int64_t bestDistance = 0;
    for (const TrackFrame& frame : buffered_) {
        const std::int64_t distance = std::llabs(frame.pts - hud.pts);
        if (!best || distance < bestDistance) {
            best = &frame;
            bestDistance = distance;
        }
    }
    return bestDistance > pairingWindow ? latest_ : std::optional(*best);
}

int ImmersiveCamera::uprightTurn() const {
    const int degrees = mount_ ? mount_->degrees : 0;
    return degrees == 90 || degrees == 180 || degrees == 270 ? degrees : 0;
}

std::pair<int, int> ImmersiveCamera::uprightSize(const TrackFrame& frame, int turn) {
    return turn % 180 != 0 ? std::pair(frame.image->height, frame.image->width)
                           : std::pair(frame.image->width, frame.image->height);
}

std::optional<HeadTracking::Quad> ImmersiveCamera::trackingWarp(const TrackFrame& frame,
                                                                std::uint64_t now) const {
    if (!hasTracked_ || !poses_.focal) {
        return std::nullopt;
    }
    std::optional<HeadTracking::Quaternion> r;
    if (frame.exposure) {
        r = HeadTracking::rotation(*frame.exposure, poses_.poses, now);
    }
    // The focal lengths are the sensor's; a quarter turn swaps them.
    const int turn = uprightTurn();
    auto focal = *poses_.focal;
    if (turn % 180 != 0) {
        std::swap(focal.first, focal.second);
    }
    const auto [width, height] = uprightSize(frame, turn);
    // Once tracking has been on, every frame is warped (the identity too), which keeps the
    // enlarged framing steady.
    return HeadTracking::reproject(width, height, r.value_or(HeadTracking::neutral), focal);
}

std::optional<CompositionRecipe::Layer> ImmersiveCamera::pictureLayer(const TrackFrame& hud,
                                                                      std::uint64_t now) const {
    const std::optional<TrackFrame> frame = background(hud, now);
    if (!frame) {
        return std::nullopt;
    }
    CompositionRecipe::Layer layer;
    layer.image = frame->image;
    layer.turn = uprightTurn();
    const auto [width, height] = uprightSize(*frame, layer.turn);
    if (const auto quad = trackingWarp(*frame, now)) {
        layer.warp = HeadTracking::invert(HeadTracking::rectangleToQuad(width, height, *quad));
    }
    return layer;
}
