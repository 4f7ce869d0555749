#pragma once

#include <QImage>
#include <cstdint>
#include <optional>
#include <vector>

// A strip of cells across the top of a picture that carries the picture's creation time on the
// monotonic clock the desktop shares with the simulator, so that a probe reading the X screen
// can tell how long a picture took from creation to being visible. Cells are bright or dark over
// the strip's whole width: a marker (bright, dark, bright, dark), 32 bits of the time in units of
// 100 µs (most significant first), an 8-bit sum of those four bytes, and a bright end cell. Only
// brightness counts, so recolouring for green displays leaves it readable.
namespace ScreenTimecode {

constexpr int cellCount = 4 + 32 + 8 + 1;
constexpr std::uint64_t unitNanoseconds = 100'000;

// The clock value of `uptimeNanoseconds` as the strip carries it.
std::uint32_t value(std::uint64_t uptimeNanoseconds);
// How far `later` (nanoseconds) lies after a carried value, allowing for its wrap-around.
double millisecondsSince(std::uint32_t carried, std::uint64_t later);

// Paints the strip over the top 1/24 of `image` (at least 8 rows).
void paint(QImage& image, std::uint64_t uptimeNanoseconds);
int stripHeight(int imageHeight);

// Reads a strip from the brightness of one row of pixels that spans it exactly, first pixel on
// its first cell and last pixel on its end cell; none unless marker and sum agree.
std::optional<std::uint32_t> read(const std::vector<std::uint8_t>& brightness);

// Where a strip lies in a row of other content: its first and last pixels, when part of the row
// reads as a strip.
struct Span {
    int first;
    int last;
};
std::optional<Span> find(const std::vector<std::uint8_t>& brightness);

} // namespace ScreenTimecode
