/*
 * Checks the maths that moves a camera picture along with the head between exposure and display.
 * Quaternions, stored as x, y, z, w, are tested first, as the rest is built on them. From timed
 * poses, rotation then works out the correction for a frame, or nothing when the times do not
 * allow one. Finally reproject turns a correction into the quad the picture is drawn to, and the
 * inverse of that mapping shows which source point lands in an output corner. Pose times are in µs
 * of the glasses, arrival times in ns.
 */
#include "immersive/HeadTracking.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace {

using namespace HeadTracking;

constexpr double pi = std::numbers::pi;
constexpr double degree = pi / 180;

Quaternion about(int axisIndex, double radians) {
    Vector a{0, 0, 0};
    a[axisIndex] = 1;
    return aboutAxis(a, radians);
}

// Compares rotations by their dot product, which is 1 or -1 for unit quaternions that mean the
// same turn.
void expectNear(const Quaternion& actual, const Quaternion& expected, const std::string& what) {
    // q and -q are the same rotation.
    const double d = actual[0] * expected[0] + actual[1] * expected[1] + actual[2] * expected[2] +
                     actual[3] * expected[3];
    EXPECT_NEAR(std::abs(d), 1.0, 1e-9) << what;
}

TEST(HeadTracking, QuaternionOperations) {
    // Sine and cosine of 45 degrees, the half angle of a 90 degree turn.
    const double h = std::sqrt(0.5);
    struct Case {
        const char* name;
        Quaternion actual;
        Quaternion expected;
    };
    // {1, 0, 0, -1} has length √2, so scaling gives h and -h, and the sign flip that makes w
    // positive gives {-h, 0, 0, h}. {0, 0, -h, -h} is 90 degrees about z with all signs reversed;
    // half way to it must still be 45 degrees, not a point on the long way round.
    for (const Case& c : {
             Case{"shortest of -2w", shortest({0, 0, 0, -2}), {0, 0, 0, 1}},
             Case{"shortest of zero", shortest({0, 0, 0, 0}), neutral},
             Case{"shortest flips w", shortest({1, 0, 0, -1}), {-h, 0, 0, h}},
             Case{"45 + 45 about z", multiply(about(2, pi / 4), about(2, pi / 4)),
                  about(2, pi / 2)},
             Case{"inverse", multiply(inverse(about(0, 0.3)), about(0, 0.3)), neutral},
             Case{"slerp half way", slerp(neutral, about(2, pi / 2), 0.5), about(2, pi / 4)},
             Case{"slerp the short way", slerp(neutral, {0, 0, -h, -h}, 0.5), about(2, pi / 4)},
             Case{"slerp of equal inputs", slerp(about(1, 0.2), about(1, 0.2), 0.3), about(1, 0.2)},
         }) {
        // Component by component, so here the sign counts, unlike in expectNear.
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(c.actual[i], c.expected[i], 1e-12) << c.name << " component " << i;
        }
    }
    EXPECT_GE(shortest({1, 0, 0, -1})[3], 0);
}

TEST(HeadTracking, NinetyDegreesAboutEachAxis) {
    struct Case {
        int axis;
        Vector from;
        Vector to;
    };
    // Right-handed turns: y goes to z about x, z to x about y, and x to y about z.
    for (const Case& c : {Case{0, {0, 1, 0}, {0, 0, 1}}, Case{1, {0, 0, 1}, {1, 0, 0}},
                          Case{2, {1, 0, 0}, {0, 1, 0}}}) {
        const Vector v = rotate(about(c.axis, pi / 2), c.from);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(v[i], c.to[i], 1e-12) << "axis " << c.axis;
        }
        EXPECT_NEAR(angle(shortest(about(c.axis, pi / 2))), pi / 2, 1e-12);
    }
}

// Poses at the given glasses times (µs), all read at `received` except the newest, read at
// `newestReceived`.
std::vector<GlassesPose> poses(std::initializer_list<std::pair<std::int64_t, Quaternion>> samples,
                               std::uint64_t newestReceived) {
    std::vector<GlassesPose> list;
    for (const auto& [t, q] : samples) {
        // Every pose in the list gets the same arrival time.
        list.push_back({t, q, newestReceived});
    }
    return list;
}

TEST(HeadTracking, CorrectionTable) {
    // Arrival time of the poses. The cases give now relative to it, so the difference is the age
    // of the reading.
    constexpr std::uint64_t read = 5'000'000'000;
    constexpr std::uint64_t ms = 1'000'000;
    struct Case {
        const char* name;
        std::vector<GlassesPose> poses;
        std::int64_t frame;
        std::uint64_t now;
        std::optional<Quaternion> expected;
    };
    // The lists differ in spacing and speed: smooth turns 0.08 rad in 40 ms, steady 0.05 in 20 ms,
    // fast 0.17 in 10 ms. The poses in turn and wide are 100 ms apart, which is no obstacle as
    // long as the frame falls exactly on one of them; inside the 70 ms of gap a frame gets
    // nothing.
    const auto turn = poses({{900'000, neutral}, {1'000'000, about(2, 0.1)}}, read);
    const auto smooth = poses({{1'000'000, neutral}, {1'040'000, about(2, 0.08)}}, read);
    const auto fast = poses({{1'000'000, neutral}, {1'010'000, about(2, 0.17)}}, read);
    const auto steady = poses({{1'000'000, neutral}, {1'020'000, about(2, 0.05)}}, read);
    const auto wide = poses({{1'000'000, neutral}, {1'100'000, about(1, 30 * degree)}}, read);
    const auto gap = poses({{1'000'000, neutral}, {1'070'000, about(2, 0.01)}}, read);
    // The correction undoes the turn from the frame's pose to the newest one. In smooth the frame
    // at 1'020'000 lies half way, at 0.04 of 0.08 rad, so -0.04 remains; a reading 90 ms old
    // halves that to -0.02. In steady the frame has the newest pose, so all of its correction is
    // prediction: 18 ms at 2.5 rad/s, or 0.045 rad. At the 17 rad/s of fast, 4 degrees are passed
    // after about 4 ms, hence the limit. The span of poses includes its ends: 900'000 works,
    // 899'999 does not.
    for (const Case& c : {
             Case{"head still at the exposure", poses({{1'000'000, about(2, 0.1)}}, read),
                  1'000'000, read, neutral},
             Case{"exact pose, no interpolation", turn, 900'000, read, about(2, -0.1)},
             Case{"interpolated half way, no prediction when 50 ms old", smooth, 1'020'000,
                  read + 50 * ms, about(2, -0.04)},
             Case{"half strength at 90 ms", smooth, 1'020'000, read + 90 * ms, about(2, -0.02)},
             Case{"nothing at 120 ms", smooth, 1'020'000, read + 120 * ms, std::nullopt},
             Case{"prediction 10 ms ahead", steady, 1'020'000, read + 10 * ms,
                  about(2, -18'000 * 0.05 / 20'000)},
             Case{"prediction clamped at 4 degrees", fast, 1'010'000, read,
                  about(2, -predictionLimit)},
             Case{"correction clamped at 9 degrees", wide, 1'000'000, read,
                  about(1, -correctionLimit)},
             Case{"no exposure time", turn, 0, read, std::nullopt},
             Case{"no poses", {}, 1'000'000, read, std::nullopt},
             Case{"clock before the newest pose", turn, 900'000, read - 1, std::nullopt},
             Case{"frame 0.2 s before the newest pose", turn, 800'000, read, std::nullopt},
             Case{"frame before the oldest pose", turn, 899'999, read, std::nullopt},
             Case{"frame after the newest pose", turn, 1'000'001, read, std::nullopt},
             Case{"frame in a 70 ms gap", gap, 1'030'000, read, std::nullopt},
         }) {
        const auto r = rotation(c.frame, c.poses, c.now);
        ASSERT_EQ(r.has_value(), c.expected.has_value()) << c.name;
        if (r) {
            expectNear(*r, *c.expected, c.name);
        }
    }
}

TEST(HeadTracking, TinyCorrectionPassesUnchanged) {
    // Arrival and now are both 7, so the reading has no age. The frame sits on the first pose and
    // the whole turn has to be undone.
    const auto list = poses({{1'000'000, neutral}, {1'100'000, about(0, 0.00005)}}, 7);
    const auto r = rotation(1'000'000, list, 7);
    ASSERT_TRUE(r);
    expectNear(*r, about(0, -0.00005), "tiny");
}

constexpr double width = 1280;
constexpr double height = 720;
// Focal lengths as fractions of width and height: 0.785 * 1280 and 1.396 * 720 both give about
// 1005 pixels.
constexpr std::pair focal{0.785, 1.396};

TEST(HeadTracking, IdentityShowsTheCentreEnlarged) {
    const Quad quad = reproject(width, height, neutral, focal);
    // Enlarged by 1.2 about the centre, each side reaches a tenth beyond the output: x from -128
    // to 1408, y from -72 to 792. This overhang is the reserve a correction can use up.
    const Quad expected{{{-0.1 * width, 1.1 * height},
                         {1.1 * width, 1.1 * height},
                         {1.1 * width, -0.1 * height},
                         {-0.1 * width, -0.1 * height}}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(quad[i].x, expected[i].x, 1e-9) << i;
        EXPECT_NEAR(quad[i].y, expected[i].y, 1e-9) << i;
    }
    // The inverse map takes the output's corners to the central 1/1.2 of the source.
    const Homography back = invert(rectangleToQuad(width, height, quad));
    // Output corner (0, 0) shows the source point at about (106.7, 60).
    const Point origin = apply(back, {0, 0});
    EXPECT_NEAR(origin.x, width * (1 - 1 / 1.2) / 2, 1e-6);
    EXPECT_NEAR(origin.y, height * (1 - 1 / 1.2) / 2, 1e-6);
}

TEST(HeadTracking, YawMovesTheCentreByTheFocalLength) {
    // Turning about +y swings the view's -z toward -x.
    const double yaw = 2 * degree;
    const Quad quad = reproject(width, height, about(1, yaw), focal);
    const Point centre = apply(rectangleToQuad(width, height, quad), {width / 2, height / 2});
    // For 2 degrees the shift is tan(2°) * 1004.8 * 1.2, about 42 pixels, so the centre lands near
    // x = 598.
    EXPECT_NEAR(centre.x, width / 2 - 1.2 * std::tan(yaw) * focal.first * width, 1e-6);
    EXPECT_NEAR(centre.y, height / 2, 1e-6);
}

TEST(HeadTracking, LargeCorrectionIsReducedUntilNoBorderShows) {
    for (int axisIndex = 0; axisIndex < 3; ++axisIndex) {
        // In full, 9 degrees of yaw would move the centre by about 191 pixels, more than the 128
        // of overhang at the side.
        const Quad quad = reproject(width, height, about(axisIndex, 9 * degree), focal);
        const Homography back = invert(rectangleToQuad(width, height, quad));
        for (const Point corner :
             {Point{0, 0}, Point{width, 0}, Point{0, height}, Point{width, height}}) {
            // The mapping keeps straight lines straight, so when all four output corners show
            // points inside the source, the whole output does.
            const Point source = apply(back, corner);
            EXPECT_GE(source.x, -1e-6) << axisIndex;
            EXPECT_LE(source.x, width + 1e-6) << axisIndex;
            EXPECT_GE(source.y, -1e-6) << axisIndex;
            EXPECT_LE(source.y, height + 1e-6) << axisIndex;
        }
        // Reduced, not dropped: the picture still moves.
        const Quad still = reproject(width, height, neutral, focal);
        EXPECT_FALSE(quad == still) << axisIndex;
    }
}

} // namespace
