/*
 * Checks the H.264 helpers on small hand-written byte strings. One part splits Annex-B data into
 * index ranges, the other moves the SPS and PPS out of an access unit and joins them again into a
 * configuration. No encoder is involved, so the payload bytes after each unit's first byte are
 * mere filler.
 */
#include "track/H264.h"

#include <gtest/gtest.h>

namespace {

// Built from a list because the zeros of a start code would end a plain string literal.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values) {
        out.append(char(v));
    }
    return out;
}

TEST(H264, AnnexBSplitting) {
    struct Case {
        const char* name;
        QByteArray input;
        std::vector<H264::Range> ranges;
    };
    // Ranges are half-open and leave out start codes. In the first case the code fills bytes 0 to
    // 3, the unit is bytes 4 and 5, and the next code's leading zero at 6 is not counted as data,
    // which gives {4, 6}.
    const Case cases[] = {
        {"four-byte start codes lose all their zeros",
         bytes({0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE}),
         {{4, 6}, {10, 12}}},
        {"three-byte start code", bytes({0, 0, 1, 0x65, 0x88}), {{3, 5}}},
        {"bytes before the first start code are ignored", bytes({9, 9, 0, 0, 1, 0x41}), {{5, 6}}},
        {"no start code, no unit", bytes({0x65, 0, 1, 2, 3}), {}},
        {"a 1 after a single zero is data",
         bytes({0, 0, 1, 0x41, 0, 1, 0, 0, 1, 0x41}),
         {{3, 6}, {9, 10}}},
        {"a start code at the very end closes the unit",
         bytes({0, 0, 1, 0x41, 7, 0, 0, 1}),
         {{3, 5}}},
        {"back-to-back start codes make no empty unit", bytes({0, 0, 1, 0, 0, 1, 0x41}), {{6, 7}}},
        {"only zeros", bytes({0, 0, 0, 0}), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(H264::annexB(c.input), c.ranges) << c.name;
    }
}

TEST(H264, AccessUnitsGiveUpTheirParameterSets) {
    // The low five bits of the first byte are the unit type: 0x67 gives 7 (SPS), 0x68 gives 8
    // (PPS), 0x65 gives 5 (IDR slice) and 0x06 gives 6 (SEI).
    const QByteArray sps = bytes({0x67, 0x42, 0xC0, 0x1E});
    const QByteArray pps = bytes({0x68, 0xCE, 0x3C});
    const QByteArray idr = bytes({0x65, 0x88, 0x84});
    const QByteArray sei = bytes({0x06, 0x05});
    const QByteArray start = bytes({0, 0, 0, 1});

    std::optional<QByteArray> gotSps;
    std::optional<QByteArray> gotPps;
    EXPECT_TRUE(H264::takeParameterSets(start + sps + start + pps + start + sei + start + idr,
                                        gotSps, gotPps));
    EXPECT_EQ(gotSps, sps);
    EXPECT_EQ(gotPps, pps);

    std::optional<QByteArray> configSps;
    std::optional<QByteArray> configPps;
    // With nothing but parameter sets the result is false, though both are still stored.
    EXPECT_FALSE(
        H264::takeParameterSets(start + sps + bytes({0, 0, 1}) + pps, configSps, configPps));
    EXPECT_EQ(configSps, sps);
    EXPECT_EQ(configPps, pps);
    EXPECT_EQ(H264::annexBConfiguration(sps, pps), start + sps + start + pps);
}

} // namespace
