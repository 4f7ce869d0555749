#include "scrcpy/ScreenTimecode.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <algorithm>

namespace {

// The brightest channel along row `y` of `image`.
std::vector<std::uint8_t> row(const QImage& image, int y) {
    std::vector<std::uint8_t> out;
    for (int x = 0; x < image.width(); ++x) {
        const QRgb p = image.pixel(x, y);
        out.push_back(std::uint8_t(std::max({qRed(p), qGreen(p), qBlue(p)})));
    }
    return out;
}

// A picture with its strip, shown scaled in a wider screen row between other content, recoloured
// green or not: the probe finds the strip and reads the time it was painted with.
TEST(ScreenTimecode, AStripReadsBackWhereverAndHoweverItIsShown) {
    const std::uint64_t painted = 123'456'789'012'345ULL;
    const struct {
        const char* name;
        QSize picture;
        QSize shown;
        bool green;
    } cases[] = {
        {"480 wide, nearly its own size", {480, 640}, {470, 627}, false},
        {"1280 wide, scaled down", {1280, 720}, {720, 405}, false},
        {"green display", {480, 640}, {960, 1280}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QImage picture(c.picture, QImage::Format_RGB32);
        picture.fill(QColor(200, 200, 200));
        ScreenTimecode::paint(picture, painted);
        if (c.green) {
            for (int y = 0; y < picture.height(); ++y) {
                for (int x = 0; x < picture.width(); ++x) {
                    const int v = qGray(picture.pixel(x, y));
                    picture.setPixel(x, y, qRgb(v / 4, v, v * 94 / 255));
                }
            }
        }
        QImage screen(c.shown.width() + 300, c.shown.height(), QImage::Format_RGB32);
        screen.fill(QColor(230, 230, 230));
        QPainter painter(&screen);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(QPoint(120, 0), c.shown), picture);
        painter.end();

        const auto line = row(screen, ScreenTimecode::stripHeight(c.shown.height()) / 2);
        const auto span = ScreenTimecode::find(line);
        ASSERT_TRUE(span);
        // Its first cell merges with the bright content before it: found within a few pixels.
        EXPECT_NEAR(span->first, 120, 3);
        const std::vector<std::uint8_t> strip(line.begin() + span->first,
                                              line.begin() + span->last + 1);
        const auto carried = ScreenTimecode::read(strip);
        ASSERT_TRUE(carried);
        EXPECT_EQ(*carried, ScreenTimecode::value(painted));
        EXPECT_NEAR(ScreenTimecode::millisecondsSince(*carried, painted + 42'000'000), 42, 0.1);
    }
}

TEST(ScreenTimecode, ContentWithoutAStripIsNotRead) {
    std::vector<std::uint8_t> line(900, 20);
    EXPECT_FALSE(ScreenTimecode::find(line));
    // Alternating cells everywhere: the marker fits, the sum does not.
    for (std::size_t x = 0; x < line.size(); ++x) {
        line[x] = (x / 10) % 2 == 0 ? 255 : 0;
    }
    EXPECT_FALSE(ScreenTimecode::find(line));
    // The time wraps around after 2^32 units without a jump in what it measures.
    EXPECT_NEAR(ScreenTimecode::millisecondsSince(0xFFFFFFFFU, 0x100000000ULL * 100'000 + 100'000),
                0.2, 1e-9);
}

} // namespace
