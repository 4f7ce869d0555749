/*
 * Keeps a short run of camera frames and, for each HUD frame, picks one, turns it upright and
 * works out its warp. Age is judged by arrival time on this computer, pairing by the glasses' time
 * stamps; the two are never compared with each other.
 */
#include "immersive/FirstPersonPicture.h"

#include "immersive/HeadPoseState.h"
#include "immersive/HeadTracking.h"

#include <cstdlib>

namespace {

constexpr std::size_t bufferedFrames = 4;
constexpr std::uint64_t staleCamera = 400'000'000; // ns
constexpr std::uint64_t freshHud = 109'999'999;    // ns
constexpr std::int64_t pairingWindow = 85'000;     // µs on the glasses' clock

// An arrival later than `now` counts as too old; the unsigned subtraction would otherwise wrap to
// a huge age.
bool olderThan(std::uint64_t received, std::uint64_t now, std::uint64_t limit) {
    return received > now || now - received > limit;
}

} // namespace

bool FirstPersonPicture::add(TrackFrame frame) {
    const bool first = !latest_;
    latest_ = frame;
    buffered_.push_back(std::move(frame));
    if (buffered_.size() > bufferedFrames) {
        buffered_.pop_front();
    }
    return first;
}

void FirstPersonPicture::clear() {
    latest_.reset();
    buffered_.clear();
}

std::optional<TrackFrame> FirstPersonPicture::background(const TrackFrame& hud,
                                                         std::uint64_t now) const {
    // The newest frame's age decides for the whole buffer, so a stalled camera gives no background
    // at all.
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
        // On a tie the earlier buffered frame stays. For a HUD at 1,000,000 µs, frames at 940,000
        // and 1,030,000 are 60,000 and 30,000 away, so the second is taken.
        if (!best || distance < bestDistance) {
            best = &frame;
            bestDistance = distance;
        }
    }
    // If even the nearest frame is more than 85 ms off, the pairing means little and the newest is
    // shown.
    return bestDistance > pairingWindow ? latest_ : std::optional(*best);
}

int FirstPersonPicture::uprightTurn(const std::optional<CameraMount>& mount) {
    const int degrees = mount ? mount->degrees : 0;
    return degrees == 90 || degrees == 180 || degrees == 270 ? degrees : 0;
}

std::pair<int, int> FirstPersonPicture::uprightSize(const TrackFrame& frame, int turn) {
    return turn % 180 != 0 ? std::pair(frame.image->height, frame.image->width)
                           : std::pair(frame.image->width, frame.image->height);
}

std::optional<CompositionRecipe::Layer>
FirstPersonPicture::layer(const TrackFrame& hud, std::uint64_t now,
                          const std::optional<CameraMount>& mount,
                          const HeadPoseState& head) const {
    const std::optional<TrackFrame> frame = background(hud, now);
    if (!frame) {
        return std::nullopt;
    }
    CompositionRecipe::Layer layer;
    layer.image = frame->image;
    layer.turn = uprightTurn(mount);
    const auto [width, height] = uprightSize(*frame, layer.turn);
    // A correction is returned only while the snapshot has focal lengths, which makes the
    // dereference below valid.
    if (const auto correction = head.correction(*frame, now)) {
        // The focal lengths are the sensor's; a quarter turn swaps them.
        auto focal = *head.poses().focal;
        if (layer.turn % 180 != 0) {
            std::swap(focal.first, focal.second);
        }
        const HeadTracking::Quad quad = HeadTracking::reproject(width, height, *correction, focal);
        // The quad describes where the upright picture's corners go, while a layer's warp leads
        // from the warped picture back to the upright one, hence the inverse.
        layer.warp = HeadTracking::invert(HeadTracking::rectangleToQuad(width, height, quad));
    }
    return layer;
}
