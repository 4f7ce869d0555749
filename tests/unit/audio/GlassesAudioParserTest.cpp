/*
 * Feeds made-up byte streams to the audio parser and compares the packets it hands out. A stream
 * is a four-byte codec identifier followed by packets, each a 12-byte big-endian header and its
 * sound data. The feed helper runs the chunks through a fresh parser and keeps both the last
 * verdict and the packets delivered up to then. With that the tests cover the header limits, cuts
 * at awkward places and what still arrives before a refusal.
 */
#include "audio/GlassesAudioParser.h"

#include <QtEndian>
#include <gtest/gtest.h>

#include <vector>

namespace {

// The length is given because the identifier starts with a zero byte, where a plain C string would
// already end.
const QByteArray header("\0raw", 4);

// Eight bytes of time stamp, four of size, then exactly that many bytes of payload. A refused size
// is thus refused for its value, not because data is missing.
QByteArray packetBytes(quint64 sourceTime, quint32 size, char fill = 'a') {
    QByteArray bytes(12, Qt::Uninitialized);
    qToBigEndian(sourceTime, bytes.data());
    qToBigEndian(size, bytes.data() + 8);
    return bytes + QByteArray(qsizetype(size), fill);
}

struct Fed {
    bool valid = true;
    std::vector<GlassesAudioPacket> packets;
};

// Feeds the chunks in order, stopping at the first refusal as the stream does.
Fed feed(const std::vector<QByteArray>& chunks) {
    GlassesAudioParser parser;
    Fed fed;
    for (const QByteArray& chunk : chunks) {
        // A packet reaches the callback before the verdict is returned, so packets also holds
        // those from a chunk that is refused in the end.
        fed.valid = parser.deliver(
            chunk, [&](GlassesAudioPacket packet) { fed.packets.push_back(std::move(packet)); });
        if (!fed.valid) {
            break;
        }
    }
    return fed;
}

} // namespace

TEST(GlassesAudioParserTest, PacketRules) {
    struct Case {
        const char* name;
        quint64 sourceTime;
        quint32 size;
        bool valid;
    };
    // A frame is four bytes, so 6 is one and a half frames, and 65540 is 65536 plus one whole
    // frame. The largest time stamp has bits 0 to 60 set; bits 61 to 63 are each refused on their
    // own.
    const Case cases[] = {
        {"size 0", 1000, 0, false},
        {"one frame", 1000, 4, true},
        {"half a frame more", 1000, 6, false},
        {"largest", 1000, 65536, true},
        {"one frame too large", 1000, 65540, false},
        {"flag bit 63", 1000 | (quint64(1) << 63), 4, false},
        {"flag bit 62", 1000 | (quint64(1) << 62), 4, false},
        {"flag bit 61", 1000 | (quint64(1) << 61), 4, false},
        {"largest time stamp", 0x1FFFFFFFFFFFFFFFULL, 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Fed fed = feed({header + packetBytes(c.sourceTime, c.size)});
        EXPECT_EQ(fed.valid, c.valid);
        // Stops the test here on a wrong count, since packets[0] is read below.
        ASSERT_EQ(fed.packets.size(), c.valid ? 1u : 0u);
        if (c.valid) {
            EXPECT_EQ(fed.packets[0].sourceTime, c.sourceTime);
            EXPECT_EQ(fed.packets[0].pcm, QByteArray(qsizetype(c.size), 'a'));
        }
    }
}

TEST(GlassesAudioParserTest, CodecIdentifier) {
    // Judged as soon as four bytes are there, and only then.
    EXPECT_FALSE(feed({QByteArray("\0ra", 3), QByteArray("x", 1)}).valid);
    EXPECT_FALSE(feed({QByteArray("opus")}).valid);
    // Valid only means not refused so far: three bytes leave the identifier undecided.
    EXPECT_TRUE(feed({QByteArray("\0ra", 3)}).valid);

    // Split across reads, byte by byte, with the packet after it split too.
    std::vector<QByteArray> chunks;
    // 4 + 12 + 8 bytes make 24 chunks of one byte, so each possible cut is tried.
    const QByteArray stream = header + packetBytes(77, 8, 'x');
    for (const char byte : stream) {
        chunks.emplace_back(1, byte);
    }
    const Fed fed = feed(chunks);
    EXPECT_TRUE(fed.valid);
    ASSERT_EQ(fed.packets.size(), 1u);
    EXPECT_EQ(fed.packets[0].sourceTime, 77u);
    EXPECT_EQ(fed.packets[0].pcm, QByteArray(8, 'x'));
}

TEST(GlassesAudioParserTest, SeveralPacketsInOneChunkShareTheirArrival) {
    const QByteArray tail = packetBytes(30, 16, 'c');
    // Five bytes of the tail end inside its eight-byte time stamp, so the third header has to be
    // joined from two reads.
    const Fed fed = feed(
        {header + packetBytes(10, 4, 'a') + packetBytes(20, 8, 'b') + tail.left(5), tail.mid(5)});
    EXPECT_TRUE(fed.valid);
    ASSERT_EQ(fed.packets.size(), 3u);
    EXPECT_EQ(fed.packets[0].sourceTime, 10u);
    EXPECT_EQ(fed.packets[1].sourceTime, 20u);
    EXPECT_EQ(fed.packets[1].pcm, QByteArray(8, 'b'));
    EXPECT_EQ(fed.packets[0].received, fed.packets[1].received);
    // The last one was completed by a later read.
    EXPECT_GE(fed.packets[2].received, fed.packets[1].received);
    EXPECT_EQ(fed.packets[2].pcm, QByteArray(16, 'c'));
}

TEST(GlassesAudioParserTest, AnInvalidPacketAfterGoodOnesStillDeliversThoseBeforeIt) {
    // The second size, 6, is refused in the same chunk that completes the first packet.
    const Fed fed = feed({header + packetBytes(10, 4) + packetBytes(20, 6)});
    EXPECT_FALSE(fed.valid);
    EXPECT_EQ(fed.packets.size(), 1u);
}
