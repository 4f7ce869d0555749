/*
 * Fills the output picture by table lookup: prepare folds the colour matrix, range and channel
 * order into tables, and writeRows then needs only integer sums and reads for each pixel. convert
 * is the way in: it turns away frames it cannot read, rebuilds the tables when the signalling or
 * channel order differs from that of the tables it holds, and picks the loop with or without
 * chroma to match how pixels is indexed.
 */
#include "render/GreenConverter.h"

#include "render/GreenTransfer.h"
#include "render/RgbaConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace {

constexpr double step = 65536;

std::int32_t fixed(double indexSteps) {
    return std::int32_t(std::lround(indexSteps * step));
}

// Adds half a step before the shift to round to the nearest level, and clamps because
// limited-range samples can overshoot: luma 0 gives about -18.6, so level 0, and luma 255 about
// 278.3, so level 255.
int levelOf(std::int32_t sum) {
    return std::clamp((sum + std::int32_t(step / 2)) >> 16, 0, 255);
}

// Rows of one frame: the luma samples alone, or with the chroma pair each two pixels share.
template <bool withChroma>
void writeRows(const AVFrame& frame, std::uint8_t* out, int pitch,
               const std::array<std::int32_t, 256>& luma, const std::array<std::int32_t, 256>& blue,
               const std::array<std::int32_t, 256>& red,
               const std::array<std::uint32_t, 256>& pixels) {
    // NV12 keeps Cb and Cr as alternate bytes of one plane, so column 5 (pair 2) reads Cb at byte
    // 4 and Cr at byte 5; the planar layout reads byte 2 of each plane.
    const bool interleaved = frame.format == AV_PIX_FMT_NV12;
    const int pairStep = interleaved ? 2 : 1;
    for (int y = 0; y < frame.height; ++y) {
        const std::uint8_t* lumaRow = frame.data[0] + std::ptrdiff_t(y) * frame.linesize[0];
        const std::uint8_t* blueRow = frame.data[1] + std::ptrdiff_t(y / 2) * frame.linesize[1];
        const std::uint8_t* redRow =
            interleaved ? blueRow + 1 : frame.data[2] + std::ptrdiff_t(y / 2) * frame.linesize[2];
        std::uint8_t* row = out + std::ptrdiff_t(pitch) * y;
        for (int x = 0; x < frame.width; ++x) {
            std::uint32_t pixel;
            if constexpr (withChroma) {
                const std::ptrdiff_t pair = std::ptrdiff_t(x / 2) * pairStep;
                pixel = pixels[std::size_t(
                    levelOf(luma[lumaRow[x]] + blue[blueRow[pair]] + red[redRow[pair]]))];
            } else {
                pixel = pixels[lumaRow[x]];
            }
            std::memcpy(row + std::ptrdiff_t(x) * 4, &pixel, 4);
        }
    }
}

} // namespace

void GreenConverter::prepare(Kind wanted) {
    kind = wanted;
    prepared = true;
    // The programs' conversion: limited range unless full range is signalled; BT.709 when the
    // stream says so, BT.601 otherwise.
    const double kr = kind.bt709 ? 0.2126 : 0.299;
    const double kb = kind.bt709 ? 0.0722 : 0.114;
    const double kg = 1 - kr - kb;
    const double lumaScale = kind.full ? 1.0 / 255 : 1.0 / 219;
    const double lumaOffset = kind.full ? 0 : 16;
    const double chromaScale = kind.full ? 1.0 / 255 : 1.0 / 224;
    // The transfer's luma weights over the matrix's rows: R' = Y + 2(1 - kr)·Cr,
    // G' = Y - 2kb(1 - kb)/kg·Cb - 2kr(1 - kr)/kg·Cr, B' = Y + 2(1 - kb)·Cb.
    const GreenTransfer::vec3 w{0.299, 0.587, 0.114};
    const double perBlue = -w.g * 2 * kb * (1 - kb) / kg + w.b * 2 * (1 - kb);
    const double perRed = w.r * 2 * (1 - kr) - w.g * 2 * kr * (1 - kr) / kg;
    // BT.601's kr, kg and kb equal the transfer's weights, so both chroma terms cancel but for
    // rounding and can be skipped; under BT.709 about 0.102 of Cb and 0.196 of Cr remain.
    chroma = kind.bt709;
    for (int sample = 0; sample < 256; ++sample) {
        lumaTerm[std::size_t(sample)] = fixed((sample - lumaOffset) * lumaScale * 255);
        blueTerm[std::size_t(sample)] = fixed((sample - 128) * chromaScale * perBlue * 255);
        redTerm[std::size_t(sample)] = fixed((sample - 128) * chromaScale * perRed * 255);
    }
    const int redShift = kind.bgra ? 16 : 0;
    const int blueShift = 16 - redShift;
    std::array<std::uint32_t, 256> ofLevel{};
    for (int level = 0; level < 256; ++level) {
        const float v = float(level) / 255.0f;
        // The weights sum to 1, so a grey of value v has luma v: level 128 gives a strength near
        // 0.70 and the bytes 45, 178, 66.
        const GreenTransfer::vec3 green = GreenTransfer::apply({v, v, v});
        const auto byte = [](float c) { return std::uint32_t(std::lround(c * 255.0f)); };
        // Little-endian words in the rows' channel order.
        ofLevel[std::size_t(level)] = 0xFF000000U | byte(green.r) << redShift | byte(green.g) << 8 |
                                      byte(green.b) << blueShift;
    }
    if (chroma) {
        pixels = ofLevel;
    } else {
        // The luma sample is the index's only term: one read a pixel.
        for (int sample = 0; sample < 256; ++sample) {
            pixels[std::size_t(sample)] =
                ofLevel[std::size_t(levelOf(lumaTerm[std::size_t(sample)]))];
        }
    }
}

bool GreenConverter::convert(const AVFrame& frame, std::uint8_t* out, int pitch, bool bgra) {
    if (!RgbaConverter::accepts(frame)) {
        return false;
    }
    // YUVJ420P means full range by itself, even when color_range is left unset.
    const Kind wanted{frame.colorspace == AVCOL_SPC_BT709,
                      frame.color_range == AVCOL_RANGE_JPEG || frame.format == AV_PIX_FMT_YUVJ420P,
                      bgra};
    // The default Kind equals that of a limited-range BT.601 frame in RGBA order, so without the
    // prepared flag such a first frame would be drawn from zeroed tables.
    if (!prepared || !(wanted == kind)) {
        prepare(wanted);
    }
    chroma ? writeRows<true>(frame, out, pitch, lumaTerm, blueTerm, redTerm, pixels)
           : writeRows<false>(frame, out, pitch, lumaTerm, blueTerm, redTerm, pixels);
    return true;
}
