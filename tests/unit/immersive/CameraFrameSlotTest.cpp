#include "immersive/CameraFrameSlot.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

TEST(CameraFrameSlot, KeepsTheNewestFrameAndAsksForOneTakeAtATime) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> offered; // pts, before one take
        std::vector<bool> post;            // what each offer returns
        std::optional<std::int64_t> taken;
    };
    const Case cases[] = {
        {"one frame", {10}, {true}, 10},
        {"a newer frame replaces the waiting one", {10, 20}, {true, false}, 20},
        {"an older or equal frame is dropped", {20, 10, 20}, {true, false, false}, 20},
        {"nothing offered", {}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        CameraFrameSlot slot;
        for (std::size_t i = 0; i < c.offered.size(); ++i) {
            TrackFrame frame;
            frame.pts = c.offered[i];
            EXPECT_EQ(slot.offer(frame), c.post[i]) << c.name << " offer " << i;
        }
        const auto taken = slot.take();
        EXPECT_EQ(taken ? std::optional(taken->pts) : std::nullopt, c.taken) << c.name;
        // Taken empties the slot: the next frame, even an older one, asks for a take again.
        EXPECT_FALSE(slot.take()) << c.name;
        TrackFrame older;
        older.pts = 0;
        EXPECT_TRUE(slot.offer(older)) << c.name;
    }
}

} // namespace
