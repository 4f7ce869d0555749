/*
 * Decides by plain arithmetic on group widths where a row breaks in two; both public functions
 * take their answer from the same search, so the split and the width reported for it agree.
 */
#include "ui/PreviewDockLayout.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace PreviewDockLayout {

namespace {

// The width of a row holding widths[from, to).
int rowWidth(const std::vector<int>& widths, std::size_t from, std::size_t to) {
    const int sum = std::accumulate(widths.begin() + std::ptrdiff_t(from),
                                    widths.begin() + std::ptrdiff_t(to), 0);
    // An empty range must be caught here, because the unsigned to - from - 1 would wrap.
    return to > from ? sum + spacing * int(to - from - 1) : 0;
}

// The split into two rows whose wider row is narrowest, and that width.
std::pair<std::size_t, int> bestSplit(const std::vector<int>& widths) {
    const std::size_t n = widths.size();
    std::size_t best = 1;
    int bestWidth = 0;
    // Needs at least two widths. For {100, 50, 60}, s = 1 gives max(100, 118) = 118 and s = 2
    // gives max(158, 60) = 158, so the result is {1, 118}. The strict comparison keeps the smaller
    // s on a tie.
    for (std::size_t s = 1; s < n; ++s) {
        const int wider = std::max(rowWidth(widths, 0, s), rowWidth(widths, s, n));
        if (s == 1 || wider < bestWidth) {
            best = s;
            bestWidth = wider;
        }
    }
    return {best, bestWidth};
}

} // namespace

int split(const std::vector<int>& widths, int available) {
    const std::size_t n = widths.size();
    if (n <= 1 || rowWidth(widths, 0, n) <= available) {
        return int(n);
    }
    return int(bestSplit(widths).first);
}

int narrowestWidth(const std::vector<int>& widths) {
    return widths.size() <= 1 ? rowWidth(widths, 0, widths.size()) : bestSplit(widths).second;
}

} // namespace PreviewDockLayout
