/*
 * Checks the rules that watch a running immersive view: frames arriving late, frames not arriving,
 * and the heat of the glasses. A true result from tooLate or stale means stepping down, and both
 * are used after trackOpened has set the start. Heat readings go in pairs, where thermalDue allows
 * one and thermalRead reports it back before the next. All times are passed in, so no test has to
 * wait.
 */
#include "immersive/ImmersiveChecks.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

constexpr std::uint64_t ms = 1'000'000; // ns

// A frame whose arrival lags its time stamp by `transit` ms on top of an arbitrary offset.
TrackFrame arriving(int index, std::int64_t transit) {
    TrackFrame frame;
    frame.pts = 1'000'000 + index * 33'000;
    // Adds up in µs and converts to ns: index 0 with 20 ms gives 8'020'000 µs. The 7'000'000
    // stands for clocks that do not agree, so only differences between transits can be judged.
    frame.received = std::uint64_t(frame.pts + transit * 1000 + 7'000'000) * 1000;
    return frame;
}

TEST(ImmersiveChecksLate, StepsDownOnlyAfterMoreThanFiveLateFramesInARow) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> transits; // ms; the first sets the best
        bool steppedDown;                   // on the last frame
    };
    // Late means more than 150 ms above the best transit so far. With a best of 20, 171 is late by
    // one and 170 is not. In the last case 200 is the best only until 20 arrives, after which 171
    // counts as late.
    const Case cases[] = {
        {"six late", {20, 171, 171, 171, 171, 171, 171}, true},
        {"five late", {20, 171, 171, 171, 171, 171}, false},
        {"150 ms is not late", {20, 170, 170, 170, 170, 170, 170}, false},
        {"an on-time frame starts the count again", {20, 171, 171, 171, 50, 171, 171, 171}, false},
        {"a faster frame lowers the bar", {200, 20, 171, 171, 171, 171, 171, 171}, true},
    };
    for (const Case& c : cases) {
        ImmersiveChecks checks;
        checks.trackOpened(0);
        bool last = false;
        for (std::size_t i = 0; i < c.transits.size(); ++i) {
            last = checks.tooLate(arriving(int(i), c.transits[i]));
            // Stepping down before the last frame is a failure too.
            if (i + 1 < c.transits.size()) {
                EXPECT_FALSE(last) << c.name << " frame " << i;
            }
        }
        EXPECT_EQ(last, c.steppedDown) << c.name;
    }
}

TEST(ImmersiveChecksStale, NoFrameForLongEnoughStepsDown) {
    const std::uint64_t opened = 1'000 * ms;
    struct Case {
        const char* name;
        std::optional<std::uint64_t> newest; // when the newest frame arrived
        std::uint64_t now;
        bool stale;
    };
    // The first frame has 5 s from opening; after that the limit is 400 ms from the newest
    // arrival, so one from 100 ms is stale at 500 but not at 499. An arrival after now counts as
    // fresh instead of wrapping to a huge age.
    const Case cases[] = {
        {"waiting for the first frame", std::nullopt, opened + 4'999 * ms, false},
        {"the first frame never came", std::nullopt, opened + 5'000 * ms, true},
        {"recent frame", opened + 100 * ms, opened + 499 * ms, false},
        {"frame 0.4 s old", opened + 100 * ms, opened + 500 * ms, true},
        {"frame stamped after now", opened + 600 * ms, opened + 500 * ms, false},
    };
    for (const Case& c : cases) {
        ImmersiveChecks checks;
        checks.trackOpened(opened);
        std::optional<TrackFrame> newest;
        if (c.newest) {
            newest = TrackFrame{};
            newest->received = *c.newest;
        }
        EXPECT_EQ(checks.stale(newest, c.now), c.stale) << c.name;
    }
}

TEST(ImmersiveChecksHeat, GlassesAreReadEveryTenSecondsOneReadingAtATime) {
    ImmersiveChecks checks;
    const std::uint64_t t = 50'000 * ms;
    // A true answer also marks a reading as under way, which is why the next call is refused even
    // 11 s later.
    EXPECT_TRUE(checks.thermalDue(t));
    EXPECT_FALSE(checks.thermalDue(t + 11'000 * ms)); // the first reading has not come back
    checks.thermalRead();
    // The ten seconds run from t, when the reading was allowed, as thermalRead is given no time.
    EXPECT_FALSE(checks.thermalDue(t + 9'999 * ms));
    EXPECT_TRUE(checks.thermalDue(t + 10'000 * ms));
    checks.thermalRead();
    // A new start reads at once.
    checks.started();
    // Only 1 ms after the last reading was allowed, so without started this would be refused.
    EXPECT_TRUE(checks.thermalDue(t + 10'001 * ms));

    using Heat = ImmersiveChecks::GlassesHeat;
    const std::pair<int, Heat> statuses[] = {
        {0, Heat::fine}, {1, Heat::fine}, {2, Heat::warm}, {3, Heat::hot}, {6, Heat::hot}};
    for (const auto& [status, heat] : statuses) {
        EXPECT_EQ(ImmersiveChecks::glassesHeat(status), heat) << status;
    }
}

} // namespace
