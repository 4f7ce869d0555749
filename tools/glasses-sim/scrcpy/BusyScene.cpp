/*
 * Fills the pixels of an image that are still black with moving noise. A fixed tile, built once on
 * first use, is scrolled in a different direction for each colour channel, and fresh grain is
 * added on top. All seeds are constants or come from the frame number, so the same image and frame
 * number give the same result.
 */
#include "scrcpy/BusyScene.h"

#include <array>
#include <cstdint>
#include <vector>

namespace BusyScene {

namespace {

constexpr int textureSide = 512;

struct Noise {
    std::uint32_t state;
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

const std::vector<std::uint8_t>& texture() {
    static const std::vector<std::uint8_t> made = [] {
        std::vector<std::uint8_t> out(std::size_t(textureSide) * textureSide);
        Noise noise{0x9E3779B9U};
        for (auto& texel : out) {
            texel = static_cast<std::uint8_t>(noise.next() % 120);
        }
        return out;
    }();
    return made;
}

} // namespace

void paint(QImage& image, int frameNumber) {
    const auto& base = texture();
    Noise grain{0x2545F491U ^ static_cast<std::uint32_t>(frameNumber) * 2654435761U};
    // Each channel drifts its own way.
    const std::array<int, 3> dx = {3 * frameNumber, -2 * frameNumber, frameNumber};
    const std::array<int, 3> dy = {2 * frameNumber, frameNumber, -3 * frameNumber};
    for (int y = 0; y < image.height(); ++y) {
        // Pixels are accessed as QRgb, so the image must use a 32-bit format.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        std::array<const std::uint8_t*, 3> rows{};
        for (int c = 0; c < 3; ++c) {
            // The remainder of a negative number is negative in C++, so the side is added and
            // reduced again: -3 becomes 509.
            const int row = ((y + dy[c]) % textureSide + textureSide) % textureSide;
            rows[c] = base.data() + std::size_t(row) * textureSide;
        }
        for (int x = 0; x < image.width(); ++x) {
            // Alpha is ignored here. Anything drawn earlier in another colour stays, and skipped
            // pixels draw no grain.
            if ((line[x] & 0xFFFFFFU) != 0) {
                continue;
            }
            const std::uint32_t fresh = grain.next();
            std::array<int, 3> v{};
            for (int c = 0; c < 3; ++c) {
                const int column = ((x + dx[c]) % textureSide + textureSide) % textureSide;
                // One random number serves all three channels, 5 bits each. The sum is at most 119
                // + 31 = 150, so it fits a colour byte without clamping.
                v[c] = rows[c][column] + int((fresh >> (8 * c)) & 0x1FU);
            }
            line[x] = qRgb(v[0], v[1], v[2]);
        }
    }
}

} // namespace BusyScene
