#include "ui/PreviewDockLayout.h"

#include <gtest/gtest.h>

TEST(PreviewDockLayoutTest, SplitsWhereTheWiderRowIsNarrowest) {
    struct Case {
        const char* name;
        std::vector<int> widths;
        int available;
        int split;
        int narrowest; // the wider row at the best two-row split
    };
    const Case cases[] = {
        // Total 532 in 376: after two the rows are 218 and 306, after three 346 and 178.
        {"the dock's five groups in a 400-wide window", {60, 150, 120, 80, 90}, 376, 2, 306},
        {"everything fits exactly", {60, 150, 120, 80, 90}, 532, 5, 306},
        {"one short of fitting", {60, 150, 120, 80, 90}, 531, 2, 306},
        {"a wide window", {60, 150, 120, 80, 90}, 2000, 5, 306},
        {"a single group never splits, even when too wide", {900}, 300, 1, 900},
        {"no groups", {}, 100, 0, 0},
        {"two groups that do not fit", {200, 200}, 300, 1, 200},
        // Splits after one and after two both give a widest row of 158: the first wins.
        {"a tie goes to the smaller split", {100, 50, 100}, 200, 1, 158},
        {"one wide group first goes alone", {300, 50, 50, 50}, 320, 1, 300},
        {"one wide group last goes alone", {50, 50, 50, 300}, 320, 3, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PreviewDockLayout::split(c.widths, c.available), c.split);
        EXPECT_EQ(PreviewDockLayout::narrowestWidth(c.widths), c.narrowest);
    }
}
