/*
 * Draws a 32-bit time as a row of black and white cells across the top of a picture, and recovers
 * it from a line of pixel brightness. cells() alone defines the pattern: paint() draws it, and
 * read() decodes a value, then rebuilds the pattern from it to compare. find() locates a strip
 * within a longer line by trying candidate spans with read().
 */
#include "scrcpy/ScreenTimecode.h"

#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace ScreenTimecode {

namespace {

constexpr std::array<bool, 4> marker = {true, false, true, false};

// Lays out the marker, the 32 value bits and an 8-bit sum of the value's bytes, highest bit first.
// 0x01020304 sums to 10, so its sum cells are 00001010; larger sums keep their low eight bits, as
// 1020 becomes 252.
std::array<bool, cellCount> cells(std::uint32_t carried) {
    std::array<bool, cellCount> out{};
    std::copy(marker.begin(), marker.end(), out.begin());
    int sum = 0;
    for (int i = 0; i < 32; ++i) {
        out[4 + i] = (carried >> (31 - i)) & 1U;
    }
    for (int i = 0; i < 4; ++i) {
        sum += int((carried >> (8 * i)) & 0xFFU);
    }
    for (int i = 0; i < 8; ++i) {
        out[36 + i] = (sum >> (7 - i)) & 1;
    }
    // A bright last cell marks the right edge even when the sum ends in dark cells.
    out[cellCount - 1] = true;
    return out;
}

} // namespace

std::uint32_t value(std::uint64_t uptimeNanoseconds) {
    return static_cast<std::uint32_t>(uptimeNanoseconds / unitNanoseconds);
}

// Unsigned subtraction survives the wrap of the 32-bit count: from 0xFFFFFFFE to 3 is 5 units. A
// later time that precedes carried gives a huge result, not a negative one.
double millisecondsSince(std::uint32_t carried, std::uint64_t later) {
    const std::uint32_t elapsed = value(later) - carried;
    return static_cast<double>(elapsed) * static_cast<double>(unitNanoseconds) / 1e6;
}

// 640 rows give a strip of 26, and 96 rows the minimum of 8.
int stripHeight(int imageHeight) {
    return std::max(8, imageHeight / 24);
}

void paint(QImage& image, std::uint64_t uptimeNanoseconds) {
    const auto bits = cells(value(uptimeNanoseconds));
    const int height = std::min(image.height(), stripHeight(image.height()));
    QPainter painter(&image);
    painter.fillRect(0, 0, image.width(), height, Qt::black);
    for (int i = 0; i < cellCount; ++i) {
        if (bits[i]) {
            // Computing both edges from the index lets neighbours share an edge and the last cell
            // end at the image's width, even when the cells can't all be equally wide.
            const int left = i * image.width() / cellCount;
            const int right = (i + 1) * image.width() / cellCount;
            painter.fillRect(left, 0, right - left, height, Qt::white);
        }
    }
}

// Expects the brightness of exactly one strip, edge to edge, and samples each cell at its centre,
// away from blurred edges.
std::optional<std::uint32_t> read(const std::vector<std::uint8_t>& brightness) {
    const auto n = static_cast<double>(brightness.size());
    if (brightness.size() < std::size_t(2 * cellCount)) {
        return std::nullopt;
    }
    std::array<bool, cellCount> seen{};
    for (int i = 0; i < cellCount; ++i) {
        const auto centre = static_cast<std::size_t>((i + 0.5) * n / cellCount);
        seen[i] = brightness[centre] >= 128;
    }
    std::uint32_t carried = 0;
    for (int i = 0; i < 32; ++i) {
        carried = (carried << 1) | (seen[4 + i] ? 1U : 0U);
    }
    // One comparison covers the marker, the sum and the closing cell.
    if (seen != cells(carried)) {
        return std::nullopt;
    }
    return carried;
}

// Returns the first and last index, both inclusive, of the leftmost span that read() accepts.
std::optional<Span> find(const std::vector<std::uint8_t>& brightness) {
    // Runs of equal brightness class; a strip starts with a bright cell (which may merge with
    // bright content before it), a dark one, a bright one and at least one dark one, and is
    // cellCount cells long.
    struct Run {
        int first;
        int length;
        bool bright;
    };
    std::vector<Run> runs;
    for (int x = 0; x < int(brightness.size()); ++x) {
        const bool bright = brightness[std::size_t(x)] >= 128;
        if (runs.empty() || runs.back().bright != bright) {
            runs.push_back({x, 0, bright});
        }
        runs.back().length += 1;
    }
    const auto near = [](int length, double cell) { return std::abs(length - cell) <= 1.5; };
    for (std::size_t i = 0; i + 3 < runs.size(); ++i) {
        // The second and third runs give the cell width, since the outer two can merge with their
        // surroundings: the first with bright content, the fourth with dark value bits. Those two
        // are therefore only tested for being too short.
        const double cell = (runs[i + 1].length + runs[i + 2].length) / 2.0;
        if (!runs[i].bright || cell < 2 || !near(runs[i + 1].length, cell) ||
            !near(runs[i + 2].length, cell) || runs[i].length + 1.5 < cell ||
            runs[i + 3].length + 1.5 < cell) {
            continue;
        }
        // Drops the merged part: a first run of 20 with cells of 8 puts the start 12 pixels into
        // it.
        const int first = runs[i].first + std::max(0, runs[i].length - int(std::lround(cell)));
        // Cells are whole pixels of the picture, so one cell only estimates them all: try
        // every length within 8 % of the estimate.
        const double estimate = cell * cellCount;
        for (int length = int(estimate * 0.92); length <= int(estimate * 1.08); ++length) {
            const int last = first + length - 1;
            // Lengths only grow from here, so no later one would fit either.
            if (last >= int(brightness.size())) {
                break;
            }
            const std::vector<std::uint8_t> strip(brightness.begin() + first,
                                                  brightness.begin() + last + 1);
            if (read(strip)) {
                return Span{first, last};
            }
        }
    }
    return std::nullopt;
}

} // namespace ScreenTimecode
