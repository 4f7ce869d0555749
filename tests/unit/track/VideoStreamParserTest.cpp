/*
 * Feeds hand-built stream bytes to a VideoStreamParser in chunks cut at awkward places. Recorder
 * writes the parser's callbacks into one ordered list of events and copies the frames aside, so
 * the tests can check order as well as content. The expected path is a header, a size announcement
 * and then frame packets; anything out of order or out of range ends in a TrackError, whose text
 * feed() returns.
 */
#include "track/VideoStreamParser.h"
#include "StreamBytes.h"
#include "track/TrackError.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <optional>
#include <vector>

using namespace StreamBytes;

namespace {

// Bit 60 of the flags, set here on packets from a camera source.
constexpr std::uint64_t cameraStamp = 1ULL << 60;

struct Frame {
    QByteArray payload;
    std::uint64_t flags;
    std::optional<std::int64_t> exposure;
    std::uint64_t arrival;
};

// A parser whose reports are written down in order.
struct Recorder {
    explicit Recorder(ScrcpyVideoSource source = ScrcpyVideoSource::screen(),
                      bool hasPoseFeed = false)
        : parser(source, hasPoseFeed,
                 {[this](GlassesDisplayMode mode) { events << "mode " + mode.name(); },
                  [this](const QString& line) { events << line; },
                  [this] {
                      // Reads the size from inside the callback, which shows that the parser still
                      // holds the old one at this point; before any announcement that is 0x0.
                      events << QStringLiteral("resizing from %1x%2")
                                    .arg(parser.width())
                                    .arg(parser.height());
                  },
                  [this] { events << "resized"; },
                  [this](QByteArrayView payload, std::uint64_t flags,
                         std::optional<std::int64_t> exposure, std::uint64_t arrival) {
                      events << "frame";
                      // The payload is only a view, so it is copied to outlast the callback.
                      frames.push_back({payload.toByteArray(), flags, exposure, arrival});
                  },
                  {}}) {}

    // The error text of a parse call, or none.
    std::optional<QString> feed(const QByteArray& chunk, std::uint64_t arrival = 1) {
        try {
            parser.parse(chunk, arrival);
        } catch (const TrackError& error) {
            return error.errorDescription;
        }
        return std::nullopt;
    }

    QStringList events;
    std::vector<Frame> frames;
    VideoStreamParser parser;
};

// A complete opening of 81 bytes: 69 of header and 12 of size announcement.
const QByteArray started = header("TX-101") + sizeAnnouncement(480, 640);

TEST(VideoStreamParser, HeaderInPiecesIsReadOnceCompleteWithThePacketBehindIt) {
    Recorder r;
    const QByteArray stream = header("TX-101") + sizeAnnouncement(480, 640);
    // Byte 30 falls inside the 64-byte device name, so nothing can be reported yet.
    EXPECT_FALSE(r.feed(stream.left(30)));
    EXPECT_TRUE(r.events.isEmpty());
    EXPECT_FALSE(r.feed(stream.mid(30)));
    EXPECT_EQ(r.events, QStringList({"mode singleGreen", "resizing from 0x0", "resized",
                                     "screen format=480x640 target=12000000bps"}));
}

TEST(VideoStreamParser, DeviceNameOfSixtyFourBytesIsTakenWhole) {
    // Only all 64 bytes reduce to a known model; 63 would give "tx10", 68 would add "h264".
    Recorder r;
    EXPECT_FALSE(r.feed(header(QByteArray(59, '-') + "tx101")));
    EXPECT_EQ(r.events, QStringList({"mode singleGreen"}));
}

TEST(VideoStreamParser, CameraSourceReportsNoDisplayMode) {
    Recorder r(ScrcpyVideoSource::camera(true, std::nullopt));
    EXPECT_FALSE(r.feed(started));
    EXPECT_EQ(r.events, QStringList({"resizing from 0x0", "resized",
                                     "camera format=480x640 target=2000000bps"}));
}

TEST(VideoStreamParser, RejectsBadHeaders) {
    // The second header is correct except for its first byte, 1 in place of 0.
    for (const QByteArray& bad : {header("x", "h265"), QByteArray(1, '\1') + header("x").mid(1)}) {
        Recorder r;
        EXPECT_EQ(r.feed(bad), "未收到 H.264 视频握手");
    }
}

TEST(VideoStreamParser, PacketSplitAcrossReadsWaitsForItsLastByte) {
    Recorder r;
    ASSERT_FALSE(r.feed(started));
    // The first packet is 12 + 8 = 20 bytes. The cuts at 5 and 15 fall in its header and after
    // three payload bytes.
    const QByteArray frame = packet(1234, "abcdefgh") + packet(1300, "xy");
    EXPECT_FALSE(r.feed(frame.left(5), 10));    // part of the 12-byte header
    EXPECT_FALSE(r.feed(frame.mid(5, 10), 20)); // header and part of the payload
    EXPECT_TRUE(r.frames.empty());
    EXPECT_FALSE(r.feed(frame.mid(15), 30)); // the rest, and a whole second packet
    ASSERT_EQ(r.frames.size(), 2u);
    EXPECT_EQ(r.frames[0].payload, "abcdefgh");
    EXPECT_EQ(r.frames[0].flags, 1234u);
    // The arrival time is that of the chunk that completed the packet, not of the one that began
    // it.
    EXPECT_EQ(r.frames[0].arrival, 30u);
    EXPECT_EQ(r.frames[1].payload, "xy");
}

TEST(VideoStreamParser, SizeAnnouncementLimits) {
    struct Case {
        std::uint32_t width, height;
        bool accepted;
    };
    // Each side may run from 1 to 4096, both ends included.
    for (const Case c : {Case{4096, 4096, true}, Case{1, 1, true}, Case{4097, 10, false},
                         Case{10, 4097, false}, Case{0, 480, false}, Case{480, 0, false}}) {
        Recorder r;
        const auto error = r.feed(header("x") + sizeAnnouncement(c.width, c.height));
        EXPECT_EQ(!error, c.accepted) << c.width << "x" << c.height;
        if (!c.accepted) {
            EXPECT_EQ(error, "视频尺寸无效");
        }
    }
}

TEST(VideoStreamParser, FrameSizeLimits) {
    {
        Recorder r;
        ASSERT_FALSE(r.feed(started));
        const QByteArray payload(VideoStreamParser::maximumFrameSize, 'p');
        const QByteArray stream = packet(5, payload);
        // A frame of exactly the largest size is accepted, but is handed on only when its last
        // byte is there.
        EXPECT_FALSE(r.feed(stream.left(stream.size() - 1)));
        EXPECT_TRUE(r.frames.empty());
        EXPECT_FALSE(r.feed(stream.right(1)));
        ASSERT_EQ(r.frames.size(), 1u);
        EXPECT_EQ(r.frames[0].payload.size(), payload.size());
    }
    struct Case {
        QByteArray stream;
        const char* why;
    };
    for (const Case& c :
         {Case{started + packetHeader(5, VideoStreamParser::maximumFrameSize + 1), "one too many"},
          Case{started + packetHeader(5, 0), "empty"},
          Case{header("x") + packet(5, "abc"), "before any size"}}) {
        Recorder r;
        EXPECT_EQ(r.feed(c.stream), "视频帧标头无效") << c.why;
    }
}

TEST(VideoStreamParser, SizeChangeLetsGoOfTheOldSizeFirst) {
    Recorder r;
    ASSERT_FALSE(r.feed(started));
    // Forgets the events of the first size, so the list below holds the change alone.
    r.events.clear();
    EXPECT_FALSE(r.feed(sizeAnnouncement(640, 480) + packet(7, "f")));
    EXPECT_EQ(r.events, QStringList({"resizing from 480x640", "resized",
                                     "screen format=640x480 target=12000000bps", "frame"}));
    EXPECT_EQ(r.parser.width(), 640u);
    EXPECT_EQ(r.parser.height(), 480u);
}

TEST(VideoStreamParser, CameraTimeStamps) {
    struct Case {
        bool hasPoseFeed;
        QByteArray payload;
        std::optional<std::int64_t> exposure;
        QByteArray accessUnit;
    };
    const QByteArray unit("\0\0\0\1\x65", 5);
    // With a pose feed the first eight bytes are the exposure time and are cut from the payload:
    // -1 means none, while 0 is a real value. Without a feed the same bytes stay in front of the
    // access unit.
    for (const Case& c :
         {Case{true, int64(-1) + unit, std::nullopt, unit}, Case{true, int64(0) + unit, 0, unit},
          Case{true, int64(987654321) + unit, 987654321, unit},
          Case{false, int64(42) + unit, std::nullopt, int64(42) + unit}}) {
        Recorder r(ScrcpyVideoSource::camera(false, std::nullopt), c.hasPoseFeed);
        ASSERT_FALSE(r.feed(started + packet(cameraStamp | 77, c.payload)));
        ASSERT_EQ(r.frames.size(), 1u);
        EXPECT_EQ(r.frames[0].exposure, c.exposure);
        EXPECT_EQ(r.frames[0].payload, c.accessUnit);
        EXPECT_EQ(r.frames[0].flags, cameraStamp | 77);
    }
    Recorder r(ScrcpyVideoSource::camera(false, std::nullopt), true);
    // Eight bytes hold a time stamp but no access unit behind it, which is refused.
    EXPECT_EQ(r.feed(started + packet(cameraStamp | 77, QByteArray(8, '\0'))), "相机时间戳无效");
}

} // namespace
