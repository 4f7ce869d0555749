#include "session/SessionTelemetry.h"
#include "session/StallWatch.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Uptime nanoseconds of a time in milliseconds.
constexpr std::uint64_t at(std::uint64_t milliseconds) {
    return milliseconds * 1'000'000;
}

struct StallStep {
    enum Kind { frame, check } kind;
    std::uint64_t milliseconds;
    // For a check: how long the picture had been quiet when it became paused (ms), or -1.
    // For a frame: 1 when it resumed a paused picture, else 0.
    int expected;
};

struct StallCase {
    const char* name;
    std::vector<StallStep> steps;
};

class StallWatchTest : public testing::TestWithParam<StallCase> {};

TEST_P(StallWatchTest, PausesTwoSecondsAfterTheLastFrameOnceAndResumesWithTheNext) {
    StallWatch watch;
    for (const StallStep& step : GetParam().steps) {
        SCOPED_TRACE(step.milliseconds);
        if (step.kind == StallStep::frame) {
            EXPECT_EQ(watch.frameArrived(at(step.milliseconds)), step.expected == 1);
            EXPECT_FALSE(watch.paused());
        } else {
            const auto quiet = watch.check(at(step.milliseconds));
            EXPECT_EQ(quiet ? int(*quiet / 1'000'000) : -1, step.expected);
        }
    }
}

using S = StallStep;
INSTANTIATE_TEST_SUITE_P(
    Streams, StallWatchTest,
    testing::Values(
        StallCase{"NoFrameYet", {{S::check, 100000, -1}, {S::check, 200000, -1}}},
        StallCase{"JustUnderTwoSeconds", {{S::frame, 100000, 0}, {S::check, 101999, -1}}},
        StallCase{"PausedOnlyOnce",
                  {{S::frame, 100000, 0}, {S::check, 102000, 2000}, {S::check, 103000, -1}}},
        StallCase{"ResumedAndWatchedAgain",
                  {{S::frame, 100000, 0},
                   {S::check, 102500, 2500},
                   {S::frame, 103000, 1},
                   {S::check, 104900, -1},
                   {S::check, 105000, 2000}}},
        StallCase{"FramesWhilePlayingResumeNothing",
                  {{S::frame, 100000, 0}, {S::frame, 101000, 0}, {S::check, 102500, -1}}}),
    [](const testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

std::string field(const QString& line, const QString& name) {
    for (const QString& part : line.split(' ')) {
        if (part.startsWith(name + '=')) {
            return part.section('=', 1).toStdString();
        }
    }
    return "missing";
}

TEST(SessionTelemetryTest, EachSampleReportsTheWorstGapsSinceTheLastOneEveryFifteenSeconds) {
    SessionTelemetry telemetry;
    for (const std::uint64_t received : {100'000, 100'100, 100'350, 100'200}) {
        telemetry.frameTaken();
        // The last one is older than the newest: no gap of its own.
        telemetry.frameShown(at(received));
    }
    for (const std::uint64_t tick : {100'000, 100'016, 100'050}) {
        telemetry.tick(at(tick));
    }
    GLPreviewRenderer::Stats stats;
    stats.completed = 3;
    stats.lastCompleted = at(100'040);
    const auto first = telemetry.sample(at(100'050), stats);
    ASSERT_TRUE(first);
    EXPECT_EQ(field(*first, "input_frames"), "4");
    EXPECT_EQ(field(*first, "rendered"), "3");
    EXPECT_EQ(field(*first, "compose_age_ms"), "10");
    EXPECT_EQ(field(*first, "input_max_gap_ms"), "250");
    EXPECT_EQ(field(*first, "tick_max_gap_ms"), "34");

    telemetry.tick(at(100'060));
    telemetry.tick(at(100'070));
    EXPECT_FALSE(telemetry.sample(at(115'040), stats));
    // Nothing composed yet reads as no age at all.
    const auto second = telemetry.sample(at(115'050), GLPreviewRenderer::Stats{});
    ASSERT_TRUE(second);
    EXPECT_EQ(field(*second, "input_max_gap_ms"), "0");
    EXPECT_EQ(field(*second, "tick_max_gap_ms"), "10");
    EXPECT_EQ(field(*second, "compose_age_ms"), "-1");
}

} // namespace
