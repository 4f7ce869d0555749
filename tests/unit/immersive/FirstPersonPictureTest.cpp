/*
 * Checks which camera frame is shown behind a HUD frame. Camera frames are added one by one, and
 * background then picks one by time stamp, falls back to the newest or gives nothing. Two clocks
 * are involved: pts, in µs of the glasses, pairs the frames, while received, in ns, tells how old
 * each is at now.
 */
#include "immersive/FirstPersonPicture.h"

#include <gtest/gtest.h>

namespace {

constexpr std::uint64_t ms = 1'000'000; // ns
// Ten seconds, so subtracting the ages used below cannot wrap the unsigned value.
constexpr std::uint64_t now = 10'000 * ms;

TrackFrame frame(std::int64_t pts, std::uint64_t received) {
    TrackFrame made;
    made.pts = pts;
    made.received = received;
    return made;
}

TEST(FirstPersonPictureBackground, PairsTheHudWithTheNearestFreshCameraFrame) {
    struct Case {
        const char* name;
        std::uint64_t newestAge;           // ns before `now` the newest camera frame arrived
        std::int64_t hudPts;               // µs, glasses' clock
        std::uint64_t hudAge;              // ns
        std::optional<std::int64_t> shown; // pts of the camera frame chosen
    };
    // The pairing window is 85 ms, ends included. A HUD at -52'000 is exactly 85'000 from 33'000
    // and still pairs; at -53'000 it is 86'000 away and gets the newest frame.
    const Case cases[] = {
        {"nearest in time", 10 * ms, 40'000, 50 * ms, 33'000},
        {"within the pairing window", 10 * ms, 100'000 + 85'000, 50 * ms, 133'000},
        {"just inside the window before the oldest kept", 10 * ms, 33'000 - 85'000, 50 * ms,
         33'000},
        {"too far from every frame: the newest", 10 * ms, 33'000 - 86'000, 50 * ms, 133'000},
        // The first of five frames was dropped: only four are kept.
        {"the oldest is gone", 10 * ms, 0, 50 * ms, 33'000},
        {"stale HUD: the newest", 10 * ms, 40'000, 110 * ms, 133'000},
        {"stale camera: nothing", 400 * ms + 1, 40'000, 50 * ms, std::nullopt},
    };
    for (const Case& c : cases) {
        FirstPersonPicture picture;
        const std::int64_t pts[] = {0, 33'000, 66'000, 100'000, 133'000};
        for (std::size_t i = 0; i < std::size(pts); ++i) {
            // The last frame gets newestAge and each one before it is 33 ms older, so the first is
            // 132 ms older than the last.
            const std::uint64_t age = c.newestAge + (std::size(pts) - 1 - i) * 33 * ms;
            // Only the first frame added to an empty picture returns true.
            EXPECT_EQ(picture.add(frame(pts[i], now - age)), i == 0);
        }
        const auto shown = picture.background(frame(c.hudPts, now - c.hudAge), now);
        EXPECT_EQ(shown ? std::optional(shown->pts) : std::nullopt, c.shown) << c.name;
    }
}

TEST(FirstPersonPictureBackground, NothingWithoutAFrameOrWithOneFromTheFuture) {
    FirstPersonPicture picture;
    const TrackFrame hud = frame(0, now);
    EXPECT_FALSE(picture.background(hud, now));
    // Received 1 ms after now, so an unsigned age would wrap to a huge number.
    picture.add(frame(0, now + ms));
    EXPECT_FALSE(picture.background(hud, now));
    picture.clear();
    EXPECT_FALSE(picture.latest());
    // After clear the next frame counts as a first one again.
    EXPECT_TRUE(picture.add(frame(33'000, now)));
    EXPECT_TRUE(picture.background(hud, now));
}

} // namespace
