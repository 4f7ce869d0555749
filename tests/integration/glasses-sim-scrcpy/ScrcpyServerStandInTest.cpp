#include "ScrcpyStreamDecoder.h"
#include "ServerCommandLines.h"
#include "ServerFixture.h"

#include "scrcpy/AudioTone.h"
#include "scrcpy/GlassesHud.h"
#include "scrcpy/HeadMotion.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QQuaternion>
#include <QThread>
#include <QtEndian>
#include <cmath>

namespace {

// The socket name ends in this same id, so the two constants must change together.
const QString scid = QStringLiteral("0a1b2c3d");
const QString socketName = QStringLiteral("scrcpy_0a1b2c3d");

// Builds a 14-byte key message: type 0 comes from the zero fill, the action sits at byte 1 and the
// keycode, big-endian, at bytes 2 to 5. The remaining eight bytes stay zero.
QByteArray keyMessage(int action, quint32 keycode) {
    QByteArray bytes(14, '\0');
    bytes[1] = char(action);
    qToBigEndian(keycode, bytes.data() + 2);
    return bytes;
}

// Builds a 32-byte touch message. The position is given in pixels of a picture of the given size,
// which travels along at bytes 18 to 21 so that the receiver can tell which picture the point
// refers to.
QByteArray touchMessage(int action, QPoint at, QSize size) {
    QByteArray bytes(32, '\0');
    bytes[0] = 2;
    bytes[1] = char(action);
    qToBigEndian(quint32(at.x()), bytes.data() + 10);
    qToBigEndian(quint32(at.y()), bytes.data() + 14);
    qToBigEndian(quint16(size.width()), bytes.data() + 18);
    qToBigEndian(quint16(size.height()), bytes.data() + 20);
    // Pressure is zero for action 1 and full for every other action.
    qToBigEndian(quint16(action == 1 ? 0 : 0xFFFF), bytes.data() + 22);
    return bytes;
}

// Looks at green alone against a half-way threshold, because lossy video shifts colours a little
// and an exact comparison would fail.
bool lit(const QImage& image, QPoint at) {
    return qGreen(image.pixel(at)) > 128;
}

// The launcher item drawn filled in a decoded picture, or -1.
int selectedItem(const QImage& image) {
    int found = -1;
    for (int i = 0; i < GlassesHud::itemCount; ++i) {
        // One pixel in the middle of the item is enough, since a filled item covers its centre.
        // The rectangle is computed for the picture's own size.
        if (lit(image, GlassesHud::itemRect(i, image.size()).center())) {
            found = found < 0 ? i : -2;
        }
    }
    return found;
}

// Frequency of one channel of s16le stereo PCM from its upward zero crossings.
double toneFrequency(const QByteArray& pcm, int channel) {
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    // A frame is four bytes, one 16-bit sample for each of the two channels.
    const qsizetype frames = pcm.size() / 4;
    int crossings = 0;
    for (qsizetype i = 1; i < frames; ++i) {
        // Counts a step from below zero to zero or above, once per period. With 48000 frames at a
        // rate of 48000, 440 such steps give 440 Hz. Whole periods are counted, so the result for
        // one second is only good to about 1 Hz.
        crossings += samples[2 * (i - 1) + channel] < 0 && samples[2 * i + channel] >= 0;
    }
    return double(crossings) * AudioTone::sampleRate / double(frames);
}

} // namespace

// Tests on this fixture run once, over the direct transport; those to be repeated through adb
// belong to ScrcpyServerSessionTest.
class ScrcpyServerStandInTest : public ServerFixture {};

// The desktop's three server sessions, straight and through the real adb.
class ScrcpyServerSessionTest : public ServerFixture,
                                public ::testing::WithParamInterface<Transport> {};

INSTANTIATE_TEST_SUITE_P(Transports, ScrcpyServerSessionTest,
                         ::testing::Values(Transport::direct, Transport::adb),
                         [](const auto& info) {
                             // The returned text becomes part of the test name, so it must be
                             // unique for each transport and hold only letters, digits or
                             // underscores.
                             return info.param == Transport::adb ? "adb" : "direct";
                         });

TEST_P(ScrcpyServerSessionTest, ScreenStreamsTheHudAndFollowsControlMessages) {
    ASSERT_TRUE(
        start(GetParam(), ServerCommandLines::screen(scid), ServerCommandLines::screenJar(scid)));
    auto video = connect(socketName);
    ScrcpyStreamDecoder decoder;
    QByteArray first;
    ASSERT_TRUE(readUntil(*video, [&](const QByteArray& bytes) {
        first += bytes;
        return !first.isEmpty();
    }));
    // As the desktop does: the control connection only after the first video byte.
    auto control = connect(socketName);
    // The chunk that was read to see the first byte holds the start of the header. Without feeding
    // it first, all later offsets in the decoder would be wrong.
    decoder.feed(first);
    // Also stops when the decoder reports an error, so a broken stream ends the wait early. A true
    // result is therefore no proof of success, which is why decoder.error is asserted separately.
    const auto decodeUntil = [&](const std::function<bool()>& done) {
        return readUntil(*video,
                         [&](const QByteArray& bytes) { return !decoder.feed(bytes) || done(); });
    };
    ASSERT_TRUE(decodeUntil([&] { return decoder.frames.size() >= 3; }));
    ASSERT_TRUE(decoder.error.isEmpty()) << decoder.error.toStdString();
    EXPECT_EQ(decoder.deviceName, QStringLiteral("Tavik Glasses"));
    EXPECT_EQ(decoder.codec, QByteArray("h264"));
    // Exactly one size may have been announced, because nothing turns the screen in this session.
    ASSERT_EQ(decoder.announcedSizes, std::vector<QSize>{QSize(480, 640)});
    EXPECT_EQ(decoder.frames.back().image.size(), QSize(480, 640));
    EXPECT_EQ(selectedItem(decoder.frames.back().image), 0);

    // Down and up go out in one write, so the server has to split two messages from one chunk. The
    // selection is expected to move from item 0 to item 1.
    control->write(keyMessage(0, 22) + keyMessage(1, 22));
    ASSERT_TRUE(decodeUntil([&] { return selectedItem(decoder.frames.back().image) == 1; }));

    // Index 3 counts from zero. The centre is computed for the same size that goes into the
    // message, so no scaling comes into play.
    const QPoint third = GlassesHud::itemRect(3, QSize(480, 640)).center();
    control->write(touchMessage(0, third, QSize(480, 640)));
    ASSERT_TRUE(decodeUntil([&] { return selectedItem(decoder.frames.back().image) == 3; }));
    control->write(keyMessage(0, 66) + keyMessage(1, 66));
    // After key 66 the panel is expected to be drawn, which shows as a lit pixel at its centre.
    ASSERT_TRUE(decodeUntil([&] {
        return lit(decoder.frames.back().image, GlassesHud::panelRect(QSize(480, 640)).center());
    }));
    ASSERT_TRUE(decoder.error.isEmpty()) << decoder.error.toStdString();
    // Timestamps must rise strictly; two frames with equal ones fail as well.
    for (size_t i = 1; i < decoder.frames.size(); ++i) {
        ASSERT_GT(decoder.frames[i].pts, decoder.frames[i - 1].pts);
    }

    const auto keys = events(QStringLiteral("control_key"));
    // Two key presses make four events: down and up for 22, then down and up for 66. Index 0 is
    // thus the first down and index 3 the last up.
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0].value(QStringLiteral("action")).toString(), QStringLiteral("down"));
    EXPECT_EQ(keys[0].value(QStringLiteral("keycode")).toInt(), 22);
    EXPECT_EQ(keys[3].value(QStringLiteral("keycode")).toInt(), 66);
    const auto touches = events(QStringLiteral("control_touch"));
    // Only a down was sent for the touch, hence a single event.
    ASSERT_EQ(touches.size(), 1u);
    EXPECT_EQ(touches[0].value(QStringLiteral("action")).toString(), QStringLiteral("down"));
    EXPECT_EQ(touches[0].value(QStringLiteral("x")).toInt(), third.x());
    EXPECT_EQ(touches[0].value(QStringLiteral("y")).toInt(), third.y());
    EXPECT_EQ(touches[0].value(QStringLiteral("width")).toInt(), 480);
    EXPECT_EQ(touches[0].value(QStringLiteral("height")).toInt(), 640);
    const auto starts = events(QStringLiteral("server_start"));
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].value(QStringLiteral("scid")).toString(), scid);
    EXPECT_EQ(starts[0].value(QStringLiteral("source")).toString(), QStringLiteral("display"));
    // Options are logged as the text given on the command line, so the value is compared with a
    // string and not with a number.
    EXPECT_EQ(
        starts[0].value(QStringLiteral("options")).toObject().value(QStringLiteral("max_fps")),
        QStringLiteral("30"));

    // The desktop going away ends the server by itself, as a real one.
    video->close();
    // Closing the video connection alone has to be enough, as the control connection is still open
    // here. The exit is awaited before the server_exit event is looked up.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return exitStatus().has_value(); }));
    EXPECT_EQ(exitStatus(), 0);
    ASSERT_EQ(events(QStringLiteral("server_exit")).size(), 1u);
    EXPECT_EQ(events(QStringLiteral("server_exit"))[0].value(QStringLiteral("status")).toInt(), 0);
}

TEST_F(ScrcpyServerStandInTest, ResizeAnnouncesTheTurnedSizeMidStream) {
    ScrcpyServerStandIn::Options options;
    options.screen = QSize(320, 240);
    // Early enough for the turn to happen while the test is reading, yet late enough for frames of
    // the first size to come before it.
    options.resizeAfter = 0.5;
    ASSERT_TRUE(start(Transport::direct, ServerCommandLines::screen(scid),
                      ServerCommandLines::screenJar(scid), options));
    auto video = connect(socketName);
    auto control = connect(socketName);
    ScrcpyStreamDecoder decoder;
    // Waits for a picture of the turned size and not just for its announcement, which proves that
    // decoding goes on after the change. The first frame must still have the old size.
    ASSERT_TRUE(readUntil(*video, [&](const QByteArray& bytes) {
        return !decoder.feed(bytes) ||
               (!decoder.frames.empty() && decoder.frames.back().image.size() == QSize(240, 320));
    }));
    ASSERT_TRUE(decoder.error.isEmpty()) << decoder.error.toStdString();
    EXPECT_EQ(decoder.announcedSizes, (std::vector<QSize>{QSize(320, 240), QSize(240, 320)}));
    EXPECT_EQ(decoder.frames.front().image.size(), QSize(320, 240));
}

TEST_F(ScrcpyServerStandInTest, RefusedCommandLinesPrintAReasonAndExitOne) {
    const QString good = ServerCommandLines::screen(scid);
    struct Case {
        QString line;
        QString reason;
    };
    // Each entry spoils one part of a working line, so the expected reason can only stem from that
    // part. The replacements work on copies and depend on the exact text ServerCommandLines
    // produces: if a pattern no longer matched, the line would stay valid and the server would
    // start.
    const Case cases[] = {
        {QString(good).replace(QStringLiteral(" 5.0.1 "), QStringLiteral(" 5.0.0 ")),
         QStringLiteral("does not match the client (5.0.0)")},
        {QString(good).replace(QStringLiteral("qorvi-screen-"), QStringLiteral("missing-")),
         QStringLiteral("no file /data/local/tmp/missing-")},
        {good + QStringLiteral(" frobnicate=1"),
         QStringLiteral("Unknown server option: frobnicate")},
        {QString(good).replace(QStringLiteral("max_fps=30"), QStringLiteral("max_fps=fast")),
         QStringLiteral("Invalid value for max_fps")},
        {QString(good).replace(QStringLiteral("Server 5.0.1"), QStringLiteral("Client 5.0.1")),
         QStringLiteral("Could not find class 'com.genymobile.scrcpy.Client'")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        EXPECT_FALSE(start(Transport::direct, c.line, ServerCommandLines::screenJar(scid)));
        EXPECT_EQ(exitStatus(), 1);
        EXPECT_TRUE(consoleText().contains(c.reason.toUtf8())) << consoleText().toStdString();
    }
    // Events add up over all starts within a test, so one check after the loop covers every case:
    // none got as far as starting, and no socket was left behind.
    EXPECT_TRUE(events(QStringLiteral("server_start")).empty());
    EXPECT_FALSE(QFileInfo::exists(*sandbox.socketPath(socketName)));
}

// A stock scrcpy client of another version sends only what differs from a server's defaults.
TEST_F(ScrcpyServerStandInTest, OtherClientVersionWithServerDefaults) {
    ScrcpyServerStandIn::Options options;
    // Must equal the version in the command line below, since a differing client version is
    // refused.
    options.serverVersion = QStringLiteral("4.1");
    ASSERT_TRUE(start(Transport::direct,
                      QStringLiteral("CLASSPATH=/data/local/tmp/scrcpy-server.jar app_process / "
                                     "com.genymobile.scrcpy.Server 4.1 scid=%1 log_level=info "
                                     "audio=false tunnel_forward=true")
                          .arg(scid),
                      QStringLiteral("/data/local/tmp/scrcpy-server.jar"), options));
    // Forward mode: the client opens video and control at once; the header follows both.
    auto video = connect(socketName);
    auto control = connect(socketName);
    ScrcpyStreamDecoder decoder;
    ASSERT_TRUE(readUntil(*video, [&](const QByteArray& bytes) {
        return !decoder.feed(bytes) || !decoder.frames.empty();
    }));
    EXPECT_EQ(decoder.frames.front().image.size(), QSize(480, 640));
    control->write(keyMessage(0, 4) + keyMessage(1, 4));
    // The server handles messages in its own time, so the test polls until both down and up are
    // logged.
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return events(QStringLiteral("control_key")).size() == 2; }));
}

TEST_F(ScrcpyServerStandInTest, VideoFaults) {
    // One fault: set switches it on in fresh options, and check runs against the server started
    // with them. An ASSERT in check leaves only that lambda, so the loop still goes on to stop the
    // server.
    struct Case {
        const char* name;
        std::function<void(ScrcpyServerStandIn::Options&)> set;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"exit early", [](auto& o) { o.serverExitEarly = true; },
         [this] {
             ASSERT_TRUE(TestSupport::waitUntil([&] { return exitStatus().has_value(); }));
             EXPECT_EQ(exitStatus(), 1);
             EXPECT_GE(consoleText().count("[server]"), 2);
             EXPECT_FALSE(QFileInfo::exists(*sandbox.socketPath(socketName)));
         }},
        {"stall at once", [](auto& o) { o.stallVideoAfter = 0.0; },
         [this] {
             auto video = connect(socketName);
             auto* socket = static_cast<QLocalSocket*>(video.get());
             ASSERT_EQ(socket->state(), QLocalSocket::ConnectedState);
             QByteArray received;
             // Here the time limit is meant to run out: a single received byte would end the wait
             // with true and fail the case. The socket must still be connected afterwards, which
             // tells a stall from a server that hung up.
             EXPECT_FALSE(readUntil(
                 *video, [&](const QByteArray& bytes) { return !(received += bytes).isEmpty(); },
                 1500));
             EXPECT_EQ(socket->state(), QLocalSocket::ConnectedState);
         }},
        {"stall later", [](auto& o) { o.stallVideoAfter = 0.8; },
         [this] {
             auto video = connect(socketName);
             auto control = connect(socketName);
             ScrcpyStreamDecoder decoder;
             // Frames first, then a silence that lasts.
             ASSERT_TRUE(readUntil(*video, [&](const QByteArray& bytes) {
                 return !decoder.feed(bytes) || decoder.frames.size() >= 5;
             }));
             // Measures the time since the last received bytes. Each chunk restarts it, so only an
             // unbroken silence of more than 1000 ms satisfies the condition, and it has to come
             // about within the limit of 5000.
             QElapsedTimer quiet;
             quiet.start();
             ASSERT_TRUE(readUntil(
                 *video,
                 [&](const QByteArray& bytes) {
                     if (!bytes.isEmpty()) {
                         quiet.restart();
                     }
                     return quiet.elapsed() > 1000;
                 },
                 5000));
         }},
        {"bad codec", [](auto& o) { o.badCodec = true; },
         [this] {
             auto video = connect(socketName);
             auto control = connect(socketName);
             ScrcpyStreamDecoder decoder;
             // Stops once the header is parsed. The decoder's error is left unchecked, because it
             // decodes packets as H.264 whatever codec the header names.
             ASSERT_TRUE(readUntil(*video, [&](const QByteArray& bytes) {
                 return !decoder.feed(bytes) || !decoder.codec.isEmpty();
             }));
             EXPECT_EQ(decoder.codec, QByteArray("h265"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScrcpyServerStandIn::Options options;
        c.set(options);
        // The result is not asserted, as one of the cases has the server exit early; each check
        // judges the outcome itself.
        start(Transport::direct, ServerCommandLines::screen(scid),
              ServerCommandLines::screenJar(scid), options);
        c.check();
        stop();
        // The next case listens under the same name, so the socket file has to be gone after every
        // stop.
        EXPECT_FALSE(QFileInfo::exists(*sandbox.socketPath(socketName)));
    }
}

TEST_P(ScrcpyServerSessionTest, AudioIsARawTone) {
    ASSERT_TRUE(
        start(GetParam(), ServerCommandLines::audio(scid), ServerCommandLines::audioJar(scid)));
    auto audio = connect(socketName);
    QByteArray stream;
    ASSERT_TRUE(readUntil(*audio, [&](const QByteArray& bytes) {
        stream += bytes;
        // Four bytes of codec id plus 192000 bytes. Packet headers count towards that total, so
        // the sound itself is slightly shorter than a second.
        return stream.size() >= 4 + 48000 * 4; // about a second of sound
    }));
    // The length is given explicitly because the id begins with a zero byte, at which a plain C
    // string would end. Unlike video, no dummy byte or device name comes before it.
    ASSERT_EQ(stream.left(4), QByteArray("\0raw", 4));
    QByteArray pcm;
    // Starts below zero so that a first timestamp of 0 passes the strict comparison.
    qint64 lastPts = -1;
    qsizetype offset = 4;
    const auto* data = reinterpret_cast<const uchar*>(stream.constData());
    while (stream.size() - offset >= 12) {
        const quint64 pts = qFromBigEndian<quint64>(data + offset);
        const quint32 size = qFromBigEndian<quint32>(data + offset + 8);
        // A multiple of four keeps whole stereo frames in each packet; otherwise left and right
        // would swap places in the joined samples.
        ASSERT_TRUE(size >= 1 && size <= 65536 && size % 4 == 0) << size;
        // The top three bits are flags in this header, and raw audio sets none of them.
        ASSERT_EQ(pts >> 61, 0u);
        ASSERT_GT(qint64(pts), lastPts);
        lastPts = qint64(pts);
        // Reading stopped at an arbitrary byte, so the last packet may be cut off. Its header has
        // been checked, but its samples are left out.
        if (stream.size() - offset - 12 < size) {
            break;
        }
        pcm += stream.mid(offset + 12, size);
        offset += 12 + size;
    }
    // The tolerance of 3 Hz leaves room for the count being off by one over slightly less than a
    // second.
    EXPECT_NEAR(toneFrequency(pcm, 0), AudioTone::leftHz, 3.0);
    EXPECT_NEAR(toneFrequency(pcm, 1), AudioTone::rightHz, 3.0);
}

TEST_P(ScrcpyServerSessionTest, CameraFramesAndHeadPoses) {
    struct Case {
        bool economy;
        bool headTracking;
        QSize size;
    };
    // In the orientation of the sensor, mounted at 90 degrees.
    for (const Case c : {Case{false, true, QSize(720, 1280)}, Case{true, false, QSize(540, 960)}}) {
        SCOPED_TRACE(c.size.width());
        ASSERT_TRUE(start(GetParam(), ServerCommandLines::camera(scid, c.economy, c.headTracking),
                          ServerCommandLines::screenJar(scid)));
        auto video = connect(socketName);
        ScrcpyStreamDecoder decoder;
        ASSERT_TRUE(readUntil(*video, [&](const QByteArray& bytes) {
            return !decoder.feed(bytes) || decoder.frames.size() >= 10;
        }));
        ASSERT_TRUE(decoder.error.isEmpty()) << decoder.error.toStdString();
        EXPECT_EQ(decoder.frames.back().image.size(), c.size);
        // Until the console has printed a pose past the newest exposure, so the poses cover
        // every frame received (through adb the console lags the video under load).
        const auto newestExposure = decoder.frames.back().exposure;
        const auto posesCoverFrames = [&] {
            const QByteArray text = consoleText();
            const qsizetype at = text.lastIndexOf("QORVI_POSE ");
            // Compares the timestamp of the last printed pose. If that line is only half written,
            // its number has fewer digits and reads as smaller, so the wait simply goes on.
            return at >= 0 && text.mid(at).split(' ').value(1).toLongLong() >= *newestExposure;
        };
        // Without an exposure there is nothing to wait for, and dereferencing the empty optional
        // would be undefined; the loop over the frames below then fails the test.
        if (c.headTracking && newestExposure) {
            EXPECT_TRUE(TestSupport::waitUntil(posesCoverFrames, std::chrono::seconds(3)));
        }
        const QByteArray console = consoleText();
        stop();

        std::vector<qint64> poses;
        int focalLines = 0;
        for (const QByteArray& line : console.split('\n')) {
            const QList<QByteArray> tokens = line.split(' ');
            if (tokens.front() == "QORVI_CAMERA_FOCAL") {
                ASSERT_EQ(tokens.size(), 3);
                // Also for the sensor's orientation: the upright picture's focal lengths swapped.
                EXPECT_DOUBLE_EQ(tokens[1].toDouble(), HeadMotion::focalY);
                EXPECT_DOUBLE_EQ(tokens[2].toDouble(), HeadMotion::focalX);
                ++focalLines;
            } else if (tokens.front() == "QORVI_POSE") {
                ASSERT_EQ(tokens.size(), 6) << line.toStdString();
                // The console prints x, y, z and then w, while QQuaternion takes the scalar first,
                // hence token 5 in front.
                const QQuaternion q(tokens[5].toFloat(), tokens[2].toFloat(), tokens[3].toFloat(),
                                    tokens[4].toFloat());
                EXPECT_NEAR(q.length(), 1.0, 1e-3);
                poses.push_back(tokens[1].toLongLong());
                if (poses.size() > 1) {
                    // Poses come at an exact spacing, with no gap or repeat: after one stamped
                    // 10000 the next must read 15000.
                    EXPECT_EQ(poses.back() - poses[poses.size() - 2], 5000);
                }
            }
        }
        // With head tracking off, focal line, poses and exposures must all be absent, and the
        // remaining checks do not apply.
        if (!c.headTracking) {
            EXPECT_EQ(focalLines, 0);
            EXPECT_TRUE(poses.empty());
            EXPECT_FALSE(decoder.frames.back().exposure.has_value());
            continue;
        }
        EXPECT_EQ(focalLines, 1);
        ASSERT_FALSE(poses.empty());
        // Exposures and poses share the clock: once the poses have begun, each exposure falls
        // among them (a busy machine may print the first pose after the first frame).
        int amongPoses = 0;
        for (const auto& frame : decoder.frames) {
            ASSERT_TRUE(frame.exposure.has_value());
            EXPECT_LT(*frame.exposure, frame.pts);
            // Holds because of the earlier wait for a pose at or past the newest exposure.
            EXPECT_LE(*frame.exposure, poses.back());
            amongPoses += *frame.exposure >= poses.front() ? 1 : 0;
        }
        // At most two frames may be exposed before the first pose: of ten frames, at least eight
        // must fall among the poses.
        EXPECT_GE(amongPoses, static_cast<int>(decoder.frames.size()) - 2);
    }
}

// The server answers a clipboard's sequence on the control socket, and a text longer than its
// reader takes ends its controller and the session.
TEST_F(ScrcpyServerStandInTest, ClipboardsAreAcknowledgedAndOverlongTextsEndTheSession) {
    // Spaces only separate the fields of a message for the reader and are taken out before
    // conversion.
    const auto hex = [](const char* text) {
        return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
    };
    struct Case {
        const char* name;
        QByteArray message;
        const char* reason;
    };
    // Each length is one too many. 0x12D is 301, just past 300. 0x3FFF3 is 262131, which with the
    // 14 header bytes (1 + 8 + 1 + 4) makes 262145, one more than 256 KiB. The clipboard case
    // sends no text at all, so the server has to refuse on the length alone.
    const Case cases[] = {
        {"typed text of 301 bytes", hex("01 0000012D") + QByteArray(301, 'a'),
         "Input text of 301 bytes"},
        {"a clipboard beyond the largest message", hex("09 0000000000000000 00 0003FFF3"),
         "Clipboard text of 262131 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(start(Transport::direct, ServerCommandLines::screen(scid),
                          ServerCommandLines::screenJar(scid)));
        auto video = connect(socketName);
        ASSERT_TRUE(readUntil(*video, [](const QByteArray& bytes) { return !bytes.isEmpty(); }));
        auto control = connect(socketName);
        // The length 9 counts UTF-8 bytes: seven for the ASCII part and two for the accented
        // letter. Quotes, line break and accent are there to test that the event log returns the
        // text unchanged.
        control->write(hex("09 0102030405060708 01 00000009") + "hi \"\n\" é");
        QByteArray ack;
        ASSERT_TRUE(readUntil(*control, [&](const QByteArray& bytes) {
            ack += bytes;
            // The answer is one type byte and the eight bytes of the sequence, and it may arrive
            // in pieces.
            return ack.size() >= 9;
        }));
        EXPECT_EQ(ack.toHex(' '), hex("01 0102030405060708").toHex(' '));
        // The session is still alive at this point, so the exit awaited below is due to the
        // overlong message.
        EXPECT_FALSE(exitStatus().has_value());

        control->write(c.message);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return exitStatus().has_value(); }));
        EXPECT_TRUE(consoleText().contains(QByteArray("Controller error: ") + c.reason))
            << consoleText().toStdString();
        // The log also holds the error of the previous case, so the newest entry is the one to
        // compare.
        const auto errors = events(QStringLiteral("control_error"));
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.back().value(QStringLiteral("reason")).toString(), c.reason);
    }
    const auto clipboards = events(QStringLiteral("control_clipboard"));
    // One accepted clipboard per case; the overlong one must not be logged as a clipboard.
    ASSERT_EQ(clipboards.size(), 2U);
    EXPECT_EQ(clipboards[0].value(QStringLiteral("text")).toString(),
              QStringLiteral("hi \"\n\" é"));
    EXPECT_TRUE(clipboards[0].value(QStringLiteral("paste")).toBool());
    // Compared as decimal text, since a JSON number held as a double would lose digits of a value
    // above 2^53.
    EXPECT_EQ(clipboards[0].value(QStringLiteral("sequence")).toString(),
              QString::number(0x0102030405060708));
    EXPECT_EQ(events(QStringLiteral("control_text")).size(), 0U);
    EXPECT_EQ(events(QStringLiteral("control_error")).size(), 2U);
}
