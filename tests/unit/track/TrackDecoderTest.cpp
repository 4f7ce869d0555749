/*
 * Runs a TrackDecoder on short libx264 streams and checks what it reports. Stream turns encoded
 * pictures into a configuration packet and access units; Collector passes them in and gathers
 * frames, log lines and errors from the decoder's callbacks. A test can hold those callbacks on a
 * semaphore to make the decoder stall or fall behind at a chosen moment. Failures come back by two
 * routes, as an exception from decode() or through the error callback, and Collector keeps the two
 * apart. Results are read after settle() or through the locked accessors.
 */
#include "track/TrackDecoder.h"
#include "H264Fixture.h"
#include "support/TestSupport.h"
#include "track/H264.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>
#include <cstring>
#include <mutex>
#include <semaphore>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Bit 62 of the flags marks a packet that carries parameter sets instead of a picture.
constexpr std::uint64_t configuration = 1ULL << 62;
// A start code and an IDR slice header byte followed by 0xFF bytes, which the decoder refuses. The
// length is explicit because the literal begins with zeros.
const QByteArray garbageSlice("\0\0\0\1\x65\xff\xff\xff\xff", 9);

// Access units with their parameter sets split off into a configuration packet of their own,
// as the server sends them.
struct Stream {
    // Only the first access unit is split. The encoder makes a key frame every 30 pictures and the
    // streams here have at most 10, so no later unit brings parameter sets. The copy taken first
    // keeps the bytes alive while the front unit is cleared and rebuilt without them.
    Stream(int width, int height, int frames, bool loopFilter = false)
        : units(encodeH264(width, height, frames, loopFilter)) {
        const QByteArray first = units.front();
        const QByteArray start("\0\0\0\1", 4);
        units.front().clear();
        for (const auto& [begin, end] : H264::annexB(first)) {
            const QByteArray unit = first.mid(begin, end - begin);
            const int type = unit[0] & 0x1F;
            (type == 7 || type == 8 ? config : units.front()) += start + unit;
        }
    }
    QByteArray config;
    std::vector<QByteArray> units;
};

// A decoder whose reports are collected under a lock (frames come from its own thread).
struct Collector {
    explicit Collector(bool hasPoseFeed = false, bool diagnostics = false)
        : decoder(ScrcpyVideoSource::screen(), hasPoseFeed, diagnostics,
                  {[this](TrackFrame frame) {
                       // The wait comes before the lock is taken, so the test thread can still
                       // count frames and read lines while a callback is held. The counter goes up
                       // first, which lets a test see that the decoder has reached this point.
                       if (hold) {
                           holding += 1;
                           held.acquire();
                       }
                       const std::lock_guard guard(lock);
                       frames.push_back(std::move(frame));
                   },
                   [this](const QString& line) {
                       const std::lock_guard guard(lock);
                       info << line;
                   },
                   [this](const TrackError& error) {
                       const std::lock_guard guard(lock);
                       errors << error.errorDescription;
                   }}) {}

    // Gives the text of an error thrown to the caller, or nothing on success. Errors found later,
    // on the decoder's thread, go to the errors list instead.
    std::optional<QString> decode(const QByteArray& payload, std::uint64_t flags,
                                  std::optional<std::int64_t> exposure = std::nullopt,
                                  std::uint64_t arrival = 0) {
        try {
            decoder.decode(payload, flags, exposure, arrival);
        } catch (const TrackError& error) {
            return error.errorDescription;
        }
        return std::nullopt;
    }
    std::size_t frameCount() {
        const std::lock_guard guard(lock);
        return frames.size();
    }
    QStringList lines() {
        const std::lock_guard guard(lock);
        return info;
    }
    // Waits for everything submitted so far.
    void settle() { decoder.teardown(false); }

    std::mutex lock;
    std::vector<TrackFrame> frames;
    QStringList info;
    QStringList errors;
    std::atomic<bool> hold{false};
    std::atomic<int> holding{0};
    std::counting_semaphore<64> held{0};
    // Declared last, so it is built after the members its callbacks use and destroyed before them.
    TrackDecoder decoder;
};

TEST(TrackDecoder, FramesBeforeParameterSetsAreDroppedThenDecoded) {
    const Stream stream(64, 48, 3);
    Collector c;
    // A picture without parameter sets is no error: it is dropped without a frame or a log line,
    // and the same unit decodes once the configuration has arrived.
    EXPECT_FALSE(c.decode(stream.units[0], 1));
    c.settle();
    EXPECT_EQ(c.frameCount(), 0u);
    EXPECT_TRUE(c.lines().isEmpty());

    EXPECT_FALSE(c.decode(stream.config, configuration));
    for (std::size_t i = 0; i < stream.units.size(); ++i) {
        // Stamp, exposure and arrival get different values per picture, so a mix-up between
        // pictures or between fields would show.
        EXPECT_FALSE(c.decode(stream.units[i], 1000 + i, std::int64_t(i) * 10, 500 + i));
    }
    c.settle();
    EXPECT_EQ(c.lines(), QStringList({"screen decoder=software"}));
    ASSERT_EQ(c.frames.size(), stream.units.size());
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
        const TrackFrame& f = c.frames[i];
        EXPECT_EQ(f.pts, std::int64_t(1000 + i));
        EXPECT_EQ(f.received, 500 + i);
        EXPECT_EQ(f.exposure, std::int64_t(i) * 10);
        EXPECT_EQ(f.image->width, 64);
        EXPECT_EQ(f.image->height, 48);
        EXPECT_TRUE(f.image->format == AV_PIX_FMT_YUV420P || f.image->format == AV_PIX_FMT_NV12)
            << f.image->format;
    }
}

TEST(TrackDecoder, FlagBitsLeaveTheTimeStamp) {
    struct Case {
        bool hasPoseFeed;
        std::uint64_t flags;
        std::int64_t pts;
    };
    // Bits 62 and 63 never reach a decoded frame: they mark configuration and size packets.
    const std::uint64_t high = 0x3ULL << 60;
    // The flags carry bits 60 and 61 on top of 4242. With a pose feed both are stripped; without
    // one bit 61 goes but bit 60 stays as part of the time.
    for (const Case c : {Case{true, high | 4242, 4242},
                         Case{false, high | 4242, (1LL << 60) | 4242}, Case{false, 4242, 4242}}) {
        const Stream stream(64, 48, 1);
        Collector collector(c.hasPoseFeed);
        collector.decode(stream.config, configuration);
        EXPECT_FALSE(collector.decode(stream.units[0], c.flags));
        collector.settle();
        ASSERT_EQ(collector.frames.size(), 1u);
        EXPECT_EQ(collector.frames[0].pts, c.pts) << c.hasPoseFeed;
    }
}

TEST(TrackDecoder, RefusedFramesAreCountedUntilOneIsAccepted) {
    const Stream stream(64, 48, 2);
    Collector c;
    c.decode(stream.config, configuration);
    c.decode(stream.units[0], 1);
    // Four refusals, one accepted picture, four more refusals: eight in all, but never five in a
    // row, so the track goes on.
    for (int i = 0; i < 4; ++i) {
        c.decode(garbageSlice, 2);
    }
    c.decode(stream.units[1], 3);
    for (int i = 0; i < 4; ++i) {
        c.decode(garbageSlice, 4);
    }
    c.settle();
    EXPECT_TRUE(c.errors.isEmpty()) << c.errors.join(", ").toStdString();
    EXPECT_EQ(c.frames.size(), 2u);
    EXPECT_EQ(c.lines().filter("screen decode_error=-").size(), 8);

    // The four refusals before the settle still count, so this single packet completes the run of
    // five.
    c.decode(garbageSlice, 5); // the fifth in a row
    c.settle();
    ASSERT_EQ(c.errors.size(), 1);
    EXPECT_EQ(c.errors[0], QStringLiteral("视频解码失败 · %1").arg(AVERROR_INVALIDDATA));
}

TEST(TrackDecoder, StalledOutputEndsAfterTheSlotDeadline) {
    const Stream stream(64, 48, 8);
    Collector c;
    c.hold = true;
    c.decode(stream.config, configuration);
    std::optional<QString> error;
    std::size_t submitted = 0;
    // The counter also includes the call that fails: slotCount packets are accepted, the next
    // finds no free slot before the deadline, and the loop ends at slotCount + 1.
    for (; submitted < stream.units.size() && !error; ++submitted) {
        error = c.decode(stream.units[submitted], submitted);
    }
    EXPECT_EQ(error, "硬件解码器未及时返回画面");
    EXPECT_EQ(submitted, std::size_t(TrackDecoder::slotCount + 1));
    // Cleared before the release, so frames that have not reached the callback yet pass straight
    // through; the permits free the one that is waiting. Left-over permits do no harm.
    c.hold = false;
    c.held.release(TrackDecoder::slotCount);
    c.settle();
    // The refused packet never became a frame, while those accepted before it all come out.
    EXPECT_EQ(c.frameCount(), std::size_t(TrackDecoder::slotCount));
}

// Packets the decoder takes without ever giving a picture (a stream that lost its key frame)
// keep their slots, so the deadline ends the track instead of a silent freeze; the flush of a
// teardown gives every slot back.
TEST(TrackDecoder, PacketsThatBringNoPictureKeepTheirSlots) {
    const Stream stream(64, 48, 10);
    Collector c;
    c.decode(stream.config, configuration);
    std::optional<QString> error;
    std::size_t submitted = 0;
    // Starts at 1 to leave out the key frame, without which the predicted pictures cannot be
    // decoded.
    for (std::size_t i = 1; i < stream.units.size() && !error; ++i, ++submitted) {
        error = c.decode(stream.units[i], i);
    }
    EXPECT_EQ(error, "硬件解码器未及时返回画面") << c.lines().join(", ").toStdString();
    EXPECT_EQ(submitted, std::size_t(TrackDecoder::slotCount + 1));
    c.settle();
    EXPECT_EQ(c.frameCount(), 0u);

    // The same decoder goes on after the teardown without a new configuration packet, this time
    // from the key frame.
    for (std::size_t i = 0; i < stream.units.size(); ++i) {
        EXPECT_FALSE(c.decode(stream.units[i], 100 + i)) << i;
    }
    c.settle();
    EXPECT_EQ(c.frameCount(), stream.units.size());
}

TEST(TrackDecoder, SlowFramesAreReportedOnlyWithDiagnostics) {
    for (const bool diagnostics : {true, false}) {
        const Stream stream(64, 48, 3);
        Collector c(false, diagnostics);
        c.decode(stream.config, configuration);
        c.hold = true;
        for (const QByteArray& unit : stream.units) {
            c.decode(unit, 1);
        }
        // Each frame waits in the decoder while the one before it is held.
        for (std::size_t i = 0; i < stream.units.size(); ++i) {
            // The units were submitted together, so the second can come out only after about 80 ms
            // and the third after about 160 ms.
            std::this_thread::sleep_for(80ms);
            c.held.release();
        }
        c.settle();
        EXPECT_EQ(c.lines()
                      .filter(QRegularExpression("^decode_slow source=screen ms=\\d+ "
                                                 "uptime_ms=\\d+$"))
                      .isEmpty(),
                  !diagnostics);
    }
}

// Compares plane 0, which is luma in both YUV420P and NV12. It goes row by row because linesize
// may include padding that differs between frames. Both pictures must have the same size.
bool sameLuma(const TrackFrame& a, const TrackFrame& b) {
    for (int row = 0; row < a.image->height; ++row) {
        if (std::memcmp(a.image->data[0] + row * a.image->linesize[0],
                        b.image->data[0] + row * b.image->linesize[0],
                        std::size_t(a.image->width)) != 0) {
            return false;
        }
    }
    return true;
}

// A decoder with packets waiting for it catches up by skipping the loop filter of predicted
// pictures; key frames, and pictures decoded in step, keep it.
TEST(TrackDecoder, FallingBehindSkipsTheLoopFilterOfPredictedPicturesUntilCaughtUp) {
    const Stream stream(64, 48, 8, true);
    Collector steady(false, true);
    steady.decode(stream.config, configuration);
    for (std::size_t i = 0; i < stream.units.size(); ++i) {
        steady.decode(stream.units[i], i);
        // Waiting for each picture before sending the next keeps the queue empty, so this run
        // gives the fully filtered pictures to compare with.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return steady.frameCount() == i + 1; }, 10s));
    }
    steady.settle();
    EXPECT_EQ(steady.lines(), QStringList({"screen decoder=software"}));

    // The key frame's picture is held in its report while three more packets wait behind it.
    Collector late(false, true);
    late.hold = true;
    late.decode(stream.config, configuration);
    late.decode(stream.units[0], 0);
    // The other packets may be sent only once the key frame is in its callback; otherwise it could
    // be decoded with packets already waiting.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return late.holding == 1; }, 10s));
    for (std::size_t i = 1; i < 4; ++i) {
        ASSERT_FALSE(late.decode(stream.units[i], i));
    }
    late.hold = false;
    late.held.release(TrackDecoder::slotCount);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return late.frameCount() == 4; }, 10s));
    for (std::size_t i = 4; i < stream.units.size(); ++i) {
        late.decode(stream.units[i], i);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return late.frameCount() == i + 1; }, 10s));
    }
    late.settle();
    // When the key frame is let go, packet 1 is taken with 2 and 3 still waiting, hence waiting=2.
    // Packet 3 leaves none behind it, so the filter returns. The step from two to one adds no
    // line.
    EXPECT_EQ(late.lines(),
              QStringList({"screen decoder=software",
                           "decode_behind source=screen waiting=2 loop_filter=key_frames",
                           "decode_behind source=screen waiting=0 loop_filter=all"}));
    ASSERT_EQ(late.frames.size(), steady.frames.size());
    EXPECT_TRUE(sameLuma(late.frames[0], steady.frames[0])) << "the key frame is filtered";
    // Stops at picture 2: picture 3 is decoded with the filter back on, though predicted from
    // unfiltered pictures, so nothing is claimed about it.
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_FALSE(sameLuma(late.frames[i], steady.frames[i])) << "picture " << i;
    }
}

} // namespace
