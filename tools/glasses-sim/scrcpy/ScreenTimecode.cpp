#include "scrcpy/ScreenTimecode.h"

#include <QPainter>
#include <algorithm>
#include <array>

namespace ScreenTimecode {

namespace {

constexpr std::array<bool, 4> marker = {true, false, true, false};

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
    out[cellCount - 1] = true;
    return out;
}

} // namespace

std::uint32_t value(std::uint64_t uptimeNanoseconds) {
    return static_cast<std::uint32_t>(uptimeNanoseconds / unitNanoseconds);
}

double millisecondsSince(std::uint32_t carried, std::uint64_t later) {
    const std::uint32_t elapsed = value(later) - carried;
    return static_cast<double>(elapsed) * static_cast<double>(unitNanoseconds) / 1e6;
}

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
            const int left = i * image.width() / cellCount;
            const int right = (i + 1) * image.width() / cellCount;
            painter.fillRect(left, 0, right - left, height, Qt::white);
        }
    }
}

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
    if (seen != cells(carried)) {
        return std::nullopt;
    }
    return carried;
}

std::optional<Span> find(const std::vector<std::uint8_t>& brightness) {
    const auto first =
        std::find_if(brightness.begin(), brightness.end(), [](std::uint8_t b) { return b >= 128; });
    const auto last = std::find_if(brightness.rbegin(), brightness.rend(),
                                   [](std::uint8_t b) { return b >= 128; });
    if (first == brightness.end()) {
        return std::nullopt;
    }
    const Span span{int(first - brightness.begin()), int(brightness.rend() - last) - 1};
    const std::vector<std::uint8_t> strip(brightness.begin() + span.first,
                                          brightness.begin() + span.last + 1);
    if (!read(strip)) {
        return std::nullopt;
    }
    return span;
}

} // namespace ScreenTimecode
