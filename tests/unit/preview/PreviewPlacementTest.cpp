/*
 * Checks where the preview window opens relative to the main window, given the screen's available
 * area, the window frame's margins, a preferred size of 720 x 650 and a least size of 620 x 380.
 * Each case fixes the exact rectangle, and the loop then checks on the framed rectangle that it
 * stays in the area and covers the main window only where the case says so.
 */
#include "compose/PreviewPlacement.h"

#include <gtest/gtest.h>

TEST(PreviewPlacementTest, OpensBesideTheMainWindowAndFitsTheAvailableArea) {
    struct Case {
        const char* what;
        QRect anchor;
        QRect available;
        QMargins frame;
        QRect placed;
        bool coversAnchor;
    };
    // The expected values follow the gap, but the narrowed case needs 700 - gap to stay at 620 or
    // more, the least width.
    const int gap = PreviewPlacement::gap;
    // In the last case neither side has 620 points free. Placed at the left or at the right edge,
    // the preview would cover 470 points of the main window's width, and the tie goes to the
    // right.
    const Case cases[] = {
        {"centred on a large screen: to the right, at the preferred size",
         {630, 314, 660, 452},
         {0, 0, 2560, 1440},
         {},
         {630 + 660 + gap, 314, 720, 650},
         false},
        {"its frame keeps clear of the main window's",
         {100, 100, 660, 452},
         {0, 0, 2560, 1440},
         {2, 30, 2, 2},
         {100 + 660 + gap + 2, 130, 720, 650},
         false},
        {"the main window at the right edge: to the left",
         {1800, 200, 660, 452},
         {0, 0, 2560, 1440},
         {},
         {1800 - gap - 720, 200, 720, 650},
         false},
        {"low on the screen: moved up so that its foot shows",
         {0, 900, 660, 452},
         {0, 0, 1920, 1080},
         {},
         {660 + gap, 1080 - 650, 720, 650},
         false},
        {"no room beside: narrowed to the room on the roomier side",
         {0, 100, 900, 452},
         {0, 0, 1600, 900},
         {},
         {900 + gap, 100, 1600 - 900 - gap, 650},
         false},
        // 1920 x 1080 pixels at 2x are 960 x 540 points, less a 28-point panel.
        {"2x scaling on a 1080-pixel screen: cut to the area, the least of the main window "
         "covered",
         {150, 40, 660, 452},
         {0, 28, 960, 512},
         {},
         {960 - 620, 28, 620, 512},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect placed =
            PreviewPlacement::place(c.anchor, c.available, c.frame, {720, 650}, {620, 380});
        EXPECT_EQ(placed, c.placed);
        // The placed rectangle excludes the frame, so the margins are added before testing the
        // bounds.
        const QRect outer = placed.marginsAdded(c.frame);
        EXPECT_TRUE(c.available.contains(outer));
        EXPECT_EQ(outer.intersects(c.anchor), c.coversAnchor);
    }
}
