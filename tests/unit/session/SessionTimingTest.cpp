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

TEST(SessionTelemetryTest, EachLineReportsTheWorstGapsSinceTheLastOneEveryFifteenSeconds) {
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
    stats.worstGap = at(30);
    // A reading restarts the renderer's worst gap, as the renderer does.
    const auto read = [&stats] {
        const GLPreviewRenderer::Stats copy = stats;
        stats.worstGap = 0;
        return copy;
    };
    const auto first = telemetry.sample(at(100'050), read, 0).line;
    ASSERT_TRUE(first);
    EXPECT_EQ(field(*first, "input_frames"), "4");
    EXPECT_EQ(field(*first, "rendered"), "3");
    EXPECT_EQ(field(*first, "compose_age_ms"), "10");
    EXPECT_EQ(field(*first, "input_max_gap_ms"), "250");
    EXPECT_EQ(field(*first, "compose_max_gap_ms"), "30");
    EXPECT_EQ(field(*first, "tick_max_gap_ms"), "34");

    // The renderer is read every second, which restarts its worst gap: the line still names the
    // worst of the fifteen seconds.
    stats.worstGap = at(80);
    EXPECT_FALSE(telemetry.sample(at(101'050), read, 0).line);
    stats.worstGap = at(20);
    EXPECT_FALSE(telemetry.sample(at(102'050), read, 0).line);
    telemetry.tick(at(100'060));
    telemetry.tick(at(100'070));
    EXPECT_FALSE(telemetry.sample(at(115'040), read, 0).line);
    const auto second = telemetry.sample(at(116'050), read, 0).line;
    ASSERT_TRUE(second);
    EXPECT_EQ(field(*second, "compose_max_gap_ms"), "80");
    EXPECT_EQ(field(*second, "input_max_gap_ms"), "0");
    EXPECT_EQ(field(*second, "tick_max_gap_ms"), "10");

    // Nothing composed yet reads as no age at all.
    SessionTelemetry fresh;
    const auto none = fresh
                          .sample(
                              at(1'000), [] { return GLPreviewRenderer::Stats{}; }, 0)
                          .line;
    ASSERT_TRUE(none);
    EXPECT_EQ(field(*none, "compose_age_ms"), "-1");
}

TEST(SessionTelemetryTest, TheStatisticsOfEachSecondCountNewFramesTheirLatencyAndEveryDrop) {
    SessionTelemetry telemetry;
    GLPreviewRenderer::Stats stats;
    const auto read = [&stats] { return stats; };
    // The first reading only starts the count.
    EXPECT_FALSE(telemetry.sample(at(10'000), read, 0).statistics);
    // Not a second yet: no reading.
    stats.framesDrawn = 5;
    EXPECT_FALSE(telemetry.sample(at(10'500), read, 0).statistics);

    stats.framesDrawn = 30;
    stats.arrivalToScreen = at(30 * 12);
    stats.framesLost = 2;
    telemetry.frameSkipped();
    const auto first = telemetry.sample(at(11'000), read, 3).statistics;
    ASSERT_TRUE(first);
    EXPECT_DOUBLE_EQ(first->framesPerSecond, 30);
    ASSERT_TRUE(first->latencyMilliseconds);
    EXPECT_DOUBLE_EQ(*first->latencyMilliseconds, 12);
    EXPECT_EQ(first->dropped, 2 + 1 + 3);

    // A second with no new frame: no rate, no latency, the drops stay counted.
    const auto quiet = telemetry.sample(at(12'000), read, 3).statistics;
    ASSERT_TRUE(quiet);
    EXPECT_DOUBLE_EQ(quiet->framesPerSecond, 0);
    EXPECT_FALSE(quiet->latencyMilliseconds);
    EXPECT_EQ(quiet->dropped, 6);

    // Two seconds late: the rate is per second of the span.
    stats.framesDrawn = 90;
    stats.arrivalToScreen += at(60 * 20);
    const auto late = telemetry.sample(at(14'000), read, 3).statistics;
    ASSERT_TRUE(late);
    EXPECT_DOUBLE_EQ(late->framesPerSecond, 30);
    EXPECT_DOUBLE_EQ(*late->latencyMilliseconds, 20);
}

} // namespace
