#pragma once

#include <vector>

// Where the dock's groups break into a second row for the width the window offers.
namespace PreviewDockLayout {

// Space between neighbouring groups in a row.
constexpr int spacing = 8;

// How many of the groups, of these widths in order, go into the upper row: all of them when they
// fit in `available` (or there is only one), otherwise the split that makes the wider of the two
// rows narrowest, the smallest such split on a tie.
int split(const std::vector<int>& widths, int available);

// The width of the wider row at the best split into two rows (of one row for a single group).
int narrowestWidth(const std::vector<int>& widths);

} // namespace PreviewDockLayout
