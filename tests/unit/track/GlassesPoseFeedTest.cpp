/*
 * Feeds text lines to a GlassesPoseFeed and reads the outcome back through snapshot(). Two results
 * are kept apart: ingest() tells whether the line belongs to the feed, the snapshot whether its
 * values were kept. Poses gather in a bounded list ordered by time stamp, while a focal line sets
 * an optional pair.
 */
#include "track/GlassesPoseFeed.h"

#include <gtest/gtest.h>

namespace {

TEST(GlassesPoseFeed, WhichLinesAreTakenAndStored) {
    struct Case {
        const char* line;
        bool taken;
        bool stored;
    };
    // A pose line with bad values is still taken: three components, a stamp of 0 or a quaternion
    // of length 0.5 lose the pose, not the line. A length of 1.15 still passes.
    for (const Case& c : {
             Case{"QORVI_POSE 1000 0 0 0 1", true, true},
             Case{"  QORVI_POSE  1000 0 0 0 2 ", true, false}, // norm 2
             Case{"QORVI_POSE 1000 0 0 0.5", true, false},
             Case{"QORVI_POSE 0 0 0 0 1", true, false},
             Case{"QORVI_POSE -5 0 0 0 1", true, false},
             Case{"QORVI_POSE 1000 0 0 0 0.5", true, false},
             Case{"QORVI_POSE 1000 0 0 0 1.15", true, true},
             Case{"QORVI_POSE 1000 a 0 0 1", true, false},
             Case{"QORVI_POSE 10.5 0 0 0 1", true, false},
             Case{"QORVI_POSEX 1000 0 0 0 1", false, false},
             Case{"INFO: server started", false, false},
             Case{"", false, false},
         }) {
        // A fresh feed per row, because a stored stamp of 1000 would make later rows with the same
        // stamp be refused.
        GlassesPoseFeed feed;
        EXPECT_EQ(feed.ingest(c.line, 7), c.taken) << c.line;
        EXPECT_EQ(feed.snapshot().poses.size(), c.stored ? 1u : 0u) << c.line;
    }
}

TEST(GlassesPoseFeed, PosesAreNormalizedOrderedAndBounded) {
    GlassesPoseFeed feed;
    feed.ingest("QORVI_POSE 10 0 0 0 1.1", 1);
    EXPECT_DOUBLE_EQ(feed.snapshot().poses[0].rotation[3], 1.0);
    feed.ingest("QORVI_POSE 10 0 0 0 1", 2); // same time stamp
    feed.ingest("QORVI_POSE 5 0 0 0 1", 3);  // older
    ASSERT_EQ(feed.snapshot().poses.size(), 1u);
    EXPECT_EQ(feed.snapshot().poses[0].received, 1u);

    // Stamp 10 is already stored, so these make capacity + 1 poses and push out the oldest,
    // leaving 11 at the front.
    for (int t = 11; t < 11 + int(GlassesPoseFeed::capacity); ++t) {
        feed.ingest(QStringLiteral("QORVI_POSE %1 0 0 0 1").arg(t), 4);
    }
    const auto poses = feed.snapshot().poses;
    ASSERT_EQ(poses.size(), GlassesPoseFeed::capacity);
    EXPECT_EQ(poses.front().timestamp, 11);
    EXPECT_EQ(poses.back().timestamp, 10 + std::int64_t(GlassesPoseFeed::capacity));
}

TEST(GlassesPoseFeed, FocalLimits) {
    struct Case {
        const char* line;
        std::optional<std::pair<double, double>> focal;
    };
    // Both bounds, 0.15 and 5, are themselves accepted.
    for (const Case& c : {Case{"QORVI_CAMERA_FOCAL 0.15 5", std::pair(0.15, 5.0)},
                          Case{"QORVI_CAMERA_FOCAL 0.1 1", std::nullopt},
                          Case{"QORVI_CAMERA_FOCAL 1 5.01", std::nullopt},
                          Case{"QORVI_CAMERA_FOCAL 1", std::nullopt}}) {
        GlassesPoseFeed feed;
        EXPECT_TRUE(feed.ingest(c.line, 0));
        EXPECT_EQ(feed.snapshot().focal, c.focal) << c.line;
    }
}

} // namespace
