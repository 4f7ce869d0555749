#pragma once

#include "compose/CompositionRecipe.h"
#include "immersive/CameraMount.h"
#include "media/TrackFrame.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

class HeadPoseState;

// The camera's part of the first-person picture: the newest camera frames, which of them goes
// under a HUD frame, and how it is turned upright and warped by head tracking. Main thread only.
class FirstPersonPicture {
public:
    // Keeps `frame` as the newest, with the few before it; true when it is the first.
    bool add(TrackFrame frame);
    void clear();

    const std::optional<TrackFrame>& latest() const { return latest_; }
    const std::deque<TrackFrame>& buffered() const { return buffered_; }

    // The camera frame to show under a HUD frame: the one taken nearest to it on the glasses'
    // clock while the HUD is fresh, else the newest; none when the newest is stale.
    std::optional<TrackFrame> background(const TrackFrame& hud, std::uint64_t now) const;
    // The background upright and head-tracked, for the first-person composition; none without a
    // fresh camera frame.
    std::optional<CompositionRecipe::Layer> layer(const TrackFrame& hud, std::uint64_t now,
                                                  const std::optional<CameraMount>& mount,
                                                  const HeadPoseState& head) const;

    // Degrees clockwise that turn a camera frame upright (the mount's), and its upright size.
    static int uprightTurn(const std::optional<CameraMount>& mount);
    static std::pair<int, int> uprightSize(const TrackFrame& frame, int turn);

private:
    std::optional<TrackFrame> latest_;
    std::deque<TrackFrame> buffered_;
};
