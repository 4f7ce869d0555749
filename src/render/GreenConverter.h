#pragma once

#include <array>
#include <cstdint>

extern "C" {
struct AVFrame;
}

// Decoded 4:2:0 video (planar or NV12) straight to a single-green display's 8-bit pixels, at the
// frame's own size. The green transfer depends only on the luma of the decoded colour, and that
// luma is a weighted sum of the frame's samples: the luma sample alone under BT.601 (whose
// weights the transfer uses), plus small chroma terms under BT.709. So each pixel is a few table
// reads, with no R'G'B' picture in between. The programs take the luma of the colour after
// clipping it to the RGB cube; the two agree for every colour inside it, which is all but the
// saturated edges that 4:2:0 chroma smears. The tables are kept while the frames keep their
// signalling and channel order. One thread at a time.
class GreenConverter {
public:
    // Writes the frame's rows, top row first, starting at `out` and `pitch` bytes apart (a
    // negative pitch writes them bottom row first), as opaque RGBA or BGRA; false when the frame
    // cannot be converted (RgbaConverter::accepts says which can).
    bool convert(const AVFrame& frame, std::uint8_t* out, int pitch, bool bgra);

private:
    struct Kind {
        bool bt709 = false;
        bool full = false;
        bool bgra = false;
        bool operator==(const Kind&) const = default;
    };
    void prepare(Kind wanted);

    bool prepared = false;
    Kind kind;
    // The luma sample's part of the index into `pixels` and, under BT.709, the chroma samples',
    // in 1/65536 of an index step.
    std::array<std::int32_t, 256> lumaTerm{};
    std::array<std::int32_t, 256> blueTerm{};
    std::array<std::int32_t, 256> redTerm{};
    bool chroma = false;
    // The green display's pixel for each luma level when chroma adds to the index; without
    // chroma, for each luma sample directly.
    std::array<std::uint32_t, 256> pixels{};
};
