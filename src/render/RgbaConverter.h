#pragma once

#include <cstdint>

extern "C" {
struct AVFrame;
struct SwsContext;
}

// Decoded 4:2:0 video (planar or NV12) to 8-bit R'G'B'A rows with swscale's SIMD converters, in
// the matrix and range the frame signals, at the frame's own size. The scaler context is kept
// while the frames keep their size, format and signalling. One thread at a time.
class RgbaConverter {
public:
    RgbaConverter() = default;
    ~RgbaConverter();
    RgbaConverter(const RgbaConverter&) = delete;
    RgbaConverter& operator=(const RgbaConverter&) = delete;

    // Whether convert() takes frames of this kind (software frames of a 4:2:0 format).
    static bool accepts(const AVFrame& frame);
    // Writes the frame's rows, top row first, starting at `out` and `pitch` bytes apart (a
    // negative pitch writes them bottom row first); false when the frame cannot be converted.
    bool convert(const AVFrame& frame, std::uint8_t* out, int pitch, bool bgra = false);

private:
    struct Kind {
        int width = 0;
        int height = 0;
        int format = -1;
        bool bt709 = false;
        bool full = false;
        bool bgra = false;
        bool operator==(const Kind&) const = default;
    };

    SwsContext* context = nullptr;
    Kind kind;
};
