#include "thirdperson/FaceTracking.h"
#include "thirdperson/ThirdPersonScene.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

using Scene = ThirdPersonScene;

QRectF around(double cx, double cy, double w, double h) {
    return {cx - w / 2, cy - h / 2, w, h};
}

void expectNear(const QRectF& actual, const QRectF& expected, double tolerance = 1e-9) {
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
    EXPECT_NEAR(actual.width(), expected.width(), tolerance);
    EXPECT_NEAR(actual.height(), expected.height(), tolerance);
}

} // namespace

TEST(FaceTrackingChoice, WithoutAPreviousFaceTheLargestBigEnoughBoxWins) {
    const QRectF tooNarrow = around(0.5, 0.5, 0.04, 0.3);
    const QRectF tooLow = around(0.5, 0.5, 0.3, 0.05);
    const QRectF small = around(0.2, 0.5, 0.1, 0.1);
    const QRectF large = around(0.7, 0.5, 0.2, 0.2);
    const QRectF sameArea = around(0.3, 0.3, 0.2, 0.2);
    EXPECT_EQ(FaceTracking::chooseFace({tooNarrow, tooLow}, std::nullopt), std::nullopt);
    EXPECT_EQ(FaceTracking::chooseFace({small, tooNarrow, large}, std::nullopt), large);
    // On equal area the earlier box.
    EXPECT_EQ(FaceTracking::chooseFace({large, sameArea}, std::nullopt), large);
    EXPECT_EQ(FaceTracking::chooseFace({}, std::nullopt), std::nullopt);
}

TEST(FaceTrackingChoice, APreviousFaceIsFollowedOnlyWithinItsReach) {
    // A previous face 0.2 wide reaches 0.17 from its centre.
    const QRectF previous = around(0.5, 0.5, 0.2, 0.2);
    struct Case {
        double offset;
        bool followed;
    };
    for (const Case c : {Case{0.16, true}, Case{0.169, true}, Case{0.18, false}}) {
        const QRectF moved = around(0.5 + c.offset, 0.5, 0.2, 0.2);
        EXPECT_EQ(FaceTracking::chooseFace({moved}, previous).has_value(), c.followed) << c.offset;
    }
    // A small previous face still reaches 0.12.
    const QRectF smallPrevious = around(0.5, 0.5, 0.05, 0.07);
    EXPECT_TRUE(FaceTracking::chooseFace({around(0.5, 0.61, 0.05, 0.07)}, smallPrevious));
    EXPECT_FALSE(FaceTracking::chooseFace({around(0.5, 0.63, 0.05, 0.07)}, smallPrevious));
    // The nearest wins over the largest; a far, larger face is ignored.
    const QRectF near = around(0.52, 0.5, 0.1, 0.1);
    const QRectF farLarge = around(0.9, 0.5, 0.4, 0.4);
    const QRectF nearLarge = around(0.58, 0.5, 0.3, 0.3);
    EXPECT_EQ(FaceTracking::chooseFace({farLarge, nearLarge, near}, previous), near);
}

TEST(FaceTrackingSmooth, EasesTowardsTheBoxWithATimeConstantThatShrinksForLargeMoves) {
    const QRectF prior = around(0.5, 0.5, 0.2, 0.2);
    EXPECT_EQ(FaceTracking::smooth(prior, std::nullopt, 0.05), prior);

    struct Case {
        double move;    // centre distance
        double elapsed; // seconds
        double tau;     // expected time constant
        double e;       // elapsed after clamping
    };
    const Case cases[] = {
        {0.0, 0.05, 0.105, 0.05},  // jitter: the longest time constant
        {0.01, 0.05, 0.096, 0.05}, // 0.105 - 0.9 * 0.01
        {0.05, 0.05, 0.06, 0.05},  // 0.105 - 0.045
        {0.2, 0.05, 0.035, 0.05},  // large move: the shortest
        {0.01, 1.0, 0.096, 0.15},  // a long gap counts as 0.15 s
        {0.01, -0.2, 0.096, 0.0},  // a negative gap counts as none
    };
    for (const Case& c : cases) {
        const QRectF box = around(0.5 + c.move, 0.5, 0.3, 0.24);
        const double k = std::exp(-c.e / c.tau);
        const QRectF expected(prior.x() + (box.x() - prior.x()) * (1 - k),
                              prior.y() + (box.y() - prior.y()) * (1 - k),
                              prior.width() + (box.width() - prior.width()) * (1 - k),
                              prior.height() + (box.height() - prior.height()) * (1 - k));
        expectNear(FaceTracking::smooth(box, prior, c.elapsed), expected);
    }
}

TEST(FaceTrackingPace, DetectionsKeepToTheBeatOneAtATime) {
    // A 29 Hz camera: frames 34 ms apart get a detection in each 0.05 s beat of the first
    // second, not one every other frame.
    FaceTracking paced;
    int started = 0;
    for (int k = 0; k < 29; ++k) {
        const double t = 10 + k / 29.0;
        if (paced.begin(t)) {
            ++started;
            paced.finish({}, t);
        }
    }
    EXPECT_EQ(started, 20);

    struct Step {
        double time;
        bool finishFirst; // the running detection ends before this frame
        bool starts;
    };
    const Step steps[] = {
        {20.0, false, true},  {20.06, false, false}, // still detecting
        {20.07, true, true},                         // in the beat that began at 20.05
        {20.09, true, false},                        // the next beat begins at 20.10
        {20.30, true, true},                         // beats were missed: a new one starts here
        {20.32, true, false},                        // not the old beat's 20.15
        {20.35, true, true},
    };
    FaceTracking tracking;
    for (const Step& s : steps) {
        if (s.finishFirst) {
            tracking.finish({}, s.time);
        }
        EXPECT_EQ(tracking.begin(s.time), s.starts) << s.time;
    }
}

TEST(FaceTrackingAge, TheFaceIsFollowedSmoothedAndFadedOnlyWhileRecent) {
    const QRectF first = around(0.5, 0.5, 0.2, 0.2);
    const QRectF moved = around(0.52, 0.5, 0.2, 0.2);
    struct Case {
        double later;   // seconds after the first detection
        bool followed;  // the first face is the one the next detection follows
        bool eased;     // the next face is eased from the first rather than taken as found
        double opacity; // the HUD's opacity at `later` before the next detection
    };
    const Case cases[] = {
        {0.10, true, true, 1.0},  {0.30, true, true, 1.0},   {0.43, true, false, 0.5},
        {0.60, true, false, 0.0}, {0.66, false, false, 0.0},
    };
    for (const Case& c : cases) {
        FaceTracking tracking;
        // A detection that finds nothing has no face to follow.
        ASSERT_TRUE(tracking.begin(9));
        tracking.finish({}, 9);
        EXPECT_EQ(tracking.face(), std::nullopt);
        ASSERT_TRUE(tracking.begin(10));
        tracking.finish({first}, 10);
        EXPECT_EQ(tracking.face(), first);
        EXPECT_NEAR(tracking.opacity(10 + c.later), c.opacity, 1e-9) << c.later;
        EXPECT_EQ(tracking.previous(10 + c.later).has_value(), c.followed) << c.later;

        ASSERT_TRUE(tracking.begin(10 + c.later));
        tracking.finish({moved}, 10 + c.later);
        if (c.eased) {
            EXPECT_NE(*tracking.face(), moved) << c.later;
            EXPECT_GT(tracking.face()->x(), first.x()) << c.later;
        } else {
            EXPECT_EQ(tracking.face(), moved) << c.later;
        }
        EXPECT_EQ(tracking.counts().detections, 3U);
        EXPECT_EQ(tracking.counts().found, 2U);
    }
}

TEST(ThirdPersonSceneOverlay, IsNoneWithoutAShownFaceOrWhenTheFaceIsOutOfSight) {
    const QRectF image(0, 0, 1280, 720);
    Scene scene{nullptr, 1.0, around(0.5, 0.5, 0.1, 0.15), 1.0};
    EXPECT_TRUE(scene.overlay({480, 640}, image, image));
    scene.opacity = 0;
    EXPECT_FALSE(scene.overlay({480, 640}, image, image));
    scene.opacity = 0.5;
    scene.face.reset();
    EXPECT_FALSE(scene.overlay({480, 640}, image, image));
    // The picture overhangs the visible rectangle (aspect fill); a face in the cut-off part has
    // no place.
    const QRectF filled(-200, 0, 1680, 720);
    scene.face = around(0.05, 0.5, 0.06, 0.1);
    EXPECT_FALSE(scene.overlay({480, 640}, filled, image));
}

TEST(ThirdPersonSceneOverlay, SizesTheHudFromTheFaceWithinTheVisibleLimitsAndKeepsItInside) {
    const QRectF visible(0, 0, 1000, 800);
    const QSizeF hud(400, 200);
    struct Case {
        QRectF face;     // normalized
        QRectF expected; // output pixels
    };
    const Case cases[] = {
        // Width 2.14 x 100 = 214 (above 18 % = 180): s = 0.535, centred on x, 0.24 face
        // heights above the face's centre.
        {around(0.5, 0.5, 0.1, 0.1), around(500, 400 + 0.24 * 80, 214, 107)},
        // A tiny face: at least 18 % of the visible width.
        {around(0.5, 0.5, 0.05, 0.07), around(500, 400 + 0.24 * 56, 180, 90)},
        // A huge face: at most 69 % of the width.
        {around(0.5, 0.5, 0.5, 0.5), around(500, 400 + 0.24 * 400, 690, 345)},
        // At the left edge: pushed back inside; near the bottom it already fits.
        {QRectF(0.0, 0.0, 0.1, 0.1), QRectF(0, 40 + 0.24 * 80 - 53.5, 214, 107)},
        {QRectF(0.3, -0.05, 0.1, 0.1), QRectF(350 - 107, 0, 214, 107)},
        // At the right and top edges.
        {QRectF(0.9, 0.9, 0.1, 0.1), QRectF(1000 - 214, 800 - 107, 214, 107)},
    };
    for (const Case& c : cases) {
        const Scene scene{nullptr, 1.0, c.face, 1.0};
        const auto overlay = scene.overlay(hud, visible, visible);
        ASSERT_TRUE(overlay);
        expectNear(*overlay, c.expected, 1e-6);
        EXPECT_TRUE(visible.contains(*overlay));
    }
    // A tall HUD: at most 73 % of the visible height.
    const Scene scene{nullptr, 1.0, around(0.5, 0.5, 0.5, 0.5), 1.0};
    const auto tall = scene.overlay({200, 1000}, visible, visible);
    ASSERT_TRUE(tall);
    EXPECT_NEAR(tall->height(), 0.73 * 800, 1e-6);
    EXPECT_NEAR(tall->width(), 0.73 * 800 / 5, 1e-6);
}
