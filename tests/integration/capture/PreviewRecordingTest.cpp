// The MP4 writer on the real FFmpeg (libx264, aac, mp4), read back by the real ffprobe and ffmpeg;
// composed pictures drawn by the real renderer on Mesa.
#include "capture/PreviewRecording.h"
#include "MediaProbe.h"
#include "compose/CameraComposition.h"
#include "compose/PreviewComposition.h"
#include "platform/Uptime.h"
#include "render/GLPreviewRenderer.h"
#include "render/GLPreviewView.h"
#include "scrcpy/AudioTone.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>

extern "C" {
#include <libswscale/swscale.h>
}

using namespace std::chrono_literals;

namespace {

// Fed picture times and `received` are in nanoseconds, while a packet's source stamp counts
// microseconds; mixing the two shifts sound by a factor of a thousand.
constexpr std::uint64_t ms = 1'000'000;
constexpr std::uint64_t pictureStep = 33'400'000; // just above the 32 ms throttle
constexpr int packetFrames = 960;                 // 20 ms

// The green bar moves 7 pixels per number and wraps at the width, so neighbouring pictures differ:
// at 480 wide, number 68 starts at 476 (clipped at the edge) and number 69 at 3.
QImage picture(QSize size, int number) {
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.fillRect(QRect(number * 7 % size.width(), 0, 40, size.height()), Qt::green);
    return image;
}

// Random 32-bit words fill all four channels, alpha included. An RGBA row is already a multiple of
// four bytes, so there is no row padding to skip.
QImage noise(QSize size) {
    QImage image(size, QImage::Format_RGBA8888);
    auto* words = reinterpret_cast<quint32*>(image.bits());
    QRandomGenerator::global()->fillRange(words, image.sizeInBytes() / 4);
    return image;
}

// Interleaved 16-bit stereo, four bytes a frame. Both channels of a frame share one sign and the
// next frame has the other: value, value, -value, -value. The peak is therefore exactly `value`
// and the mean is zero over an even number of frames.
QByteArray level(int value, int frames) {
    QByteArray pcm(frames * 4, Qt::Uninitialized);
    auto* samples = reinterpret_cast<qint16*>(pcm.data());
    for (int i = 0; i < frames * 2; ++i) {
        samples[i] = static_cast<qint16>(i % 4 < 2 ? value : -value);
    }
    return pcm;
}

// Either `saved` is set and `error` is empty, or `saved` is empty and `error` holds the reason.
struct Outcome {
    std::optional<PreviewRecording::Saved> saved;
    QString error;
};

// Waits, pumping events, for the completion and the release of the recording's last reference.
Outcome finish(std::shared_ptr<PreviewRecording>& recording) {
    // The completion shares ownership of the box, so one that arrives after the wait has timed out
    // still writes to live memory. The mutex lets it run on another thread than the waiting one.
    struct Box {
        std::mutex lock;
        std::optional<std::variant<PreviewRecording::Saved, CaptureError>> result;
    };
    auto box = std::make_shared<Box>();
    // Observes the recording's destruction without prolonging its life; it has to be taken before
    // the reset below.
    std::weak_ptr<PreviewRecording> weak = recording;
    recording->finish([box](std::variant<PreviewRecording::Saved, CaptureError> result) {
        const std::lock_guard guard(box->lock);
        box->result = std::move(result);
    });
    // The caller's pointer is null from here on, so tests read stats() before calling finish.
    // Without this reset the weak pointer could not expire and the wait would last the full 60
    // seconds.
    recording.reset();
    TestSupport::waitUntil(
        [&] {
            const std::lock_guard guard(box->lock);
            return box->result.has_value() && weak.expired();
        },
        60s);
    // The wait's own result is ignored and the box decides: no result means a timeout, while a
    // completed recording that something still holds after 60 seconds is reported by its result.
    const std::lock_guard guard(box->lock);
    if (!box->result) {
        return {std::nullopt, QStringLiteral("no completion")};
    }
    if (auto* saved = std::get_if<PreviewRecording::Saved>(&*box->result)) {
        return {*saved, {}};
    }
    return {std::nullopt, std::get<CaptureError>(*box->result).errorDescription};
}

// Feeds pictures every `step` of the fed clock (faster than real time), each after the audio
// that arrived before it, waiting for every picture to be written so nothing is dropped.
void feed(PreviewRecording& recording, std::uint64_t base, int pictures,
          const std::function<std::optional<GlassesAudioPacket>(int, std::uint64_t)>& audioAt,
          std::uint64_t step = pictureStep, const std::function<QImage(int)>& make = {}) {
    // Counts packets across all pictures. `audioAt` gets this index and the picture's time and
    // returns the packet, or nothing once no further packet is due by then; the index moves on
    // only when a packet was returned.
    int packet = 0;
    for (int k = 0; k < pictures; ++k) {
        const std::uint64_t time = base + k * step;
        // Tests only whether a function was given, so an empty one means a silent recording. The
        // loop itself ends when `audioAt` returns nothing, which every such function must
        // eventually do.
        while (audioAt) {
            auto next = audioAt(packet, time);
            if (!next) {
                break;
            }
            recording.submitAudio(std::move(*next));
            packet += 1;
        }
        const QImage image = make ? make(k) : picture(recording.size(), k);
        // Read before submitting; read afterwards, the count could already include this picture
        // and the wait below would look for one more that does not come.
        const int before = recording.stats().writtenPictures;
        // The lambda holds its own implicitly shared copy of the image, so it can run after this
        // iteration has ended without copying pixels.
        recording.submit([image] { return image; }, time);
        // A failed ASSERT returns from this helper only; the calling test carries on to its own
        // checks.
        ASSERT_TRUE(
            TestSupport::waitUntil([&] { return recording.stats().writtenPictures > before; }, 20s))
            << "picture " << k;
    }
}

// The simulator's tone in 20 ms packets, each arriving when its last sample is complete.
std::function<std::optional<GlassesAudioPacket>(int, std::uint64_t)> tone(std::uint64_t base) {
    // Packet j arrives at base + (j + 1) * 20 ms. Picture 0 therefore gets no packet, picture 1
    // (33.4 ms) gets packet 0, and picture 2 (66.8 ms) gets packets 1 and 2, which arrived at 40
    // and 60 ms.
    return [base](int j, std::uint64_t before) -> std::optional<GlassesAudioPacket> {
        const std::uint64_t received = base + (j + 1) * 20 * ms;
        if (received > before) {
            return std::nullopt;
        }
        // The tone is cut at sample j * 960, so its phase runs on across packets. The source stamp
        // starts at a value unrelated to `base` and advances 20'000 microseconds a packet.
        return GlassesAudioPacket{AudioTone::pcm(std::int64_t{j} * packetFrames, packetFrames),
                                  7'000'000'000 + std::uint64_t(j) * 20'000, received};
    };
}

// ffprobe writes durations, start times and packet counts as JSON strings, hence the detour
// through text. A missing key, or a value stored as a JSON number such as the width, gives 0.
double number(const QJsonObject& object, const char* key) {
    return object.value(QLatin1String(key)).toString().toDouble();
}

// A HUD-like picture (thin light strokes, text, saturated blocks and a gradient on black) as the
// decoder would hand it over: 4:2:0 of `format` in the matrix and range given.
TrackFrame::Image hudFrame(QSize size, AVPixelFormat format, AVColorSpace colorspace,
                           AVColorRange range) {
    QImage rgb(size, QImage::Format_RGB888);
    rgb.fill(Qt::black);
    {
        // The inner scope ends the painter before the picture's bytes are read for the conversion
        // below.
        QPainter painter(&rgb);
        QLinearGradient ramp(0, 0, size.width(), 0);
        ramp.setColorAt(0, QColor(20, 40, 200));
        ramp.setColorAt(1, QColor(240, 200, 40));
        painter.fillRect(QRect(0, size.height() / 2, size.width(), size.height() / 8), ramp);
        painter.fillRect(
            QRect(size.width() / 8, size.height() / 8, size.width() / 4, size.height() / 6),
            QColor(30, 210, 90));
        painter.fillRect(
            QRect(size.width() / 2, size.height() / 8, size.width() / 5, size.height() / 6),
            QColor(220, 60, 50));
        painter.setPen(QPen(QColor(230, 230, 230), 2));
        painter.drawEllipse(
            QRect(size.width() / 3, size.height() * 2 / 3, size.width() / 3, size.height() / 5));
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), size.height() / 30));
        painter.drawText(QRect(0, size.height() * 3 / 8, size.width(), size.height() / 10),
                         Qt::AlignCenter, QStringLiteral("12:34 · 42 km/h"));
    }
    AVFrame* frame = av_frame_alloc();
    // Format and size must be set before av_frame_get_buffer, which works out the planes and their
    // strides from them.
    frame->format = format;
    frame->width = size.width();
    frame->height = size.height();
    frame->colorspace = colorspace;
    frame->color_range = range;
    av_frame_get_buffer(frame, 0);
    SwsContext* scaler =
        sws_getContext(size.width(), size.height(), AV_PIX_FMT_RGB24, size.width(), size.height(),
                       format, SWS_BILINEAR, nullptr, nullptr, nullptr);
    // Everything except BT.709, the unspecified matrix included, is converted with the BT.601
    // coefficients.
    const int* table =
        sws_getCoefficients(colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
    // The first range flag marks the RGB source as full range, the second follows the requested
    // range of the result. 1 << 16 is 1.0 in 16.16 fixed point, so contrast and saturation stay
    // unchanged, as does brightness at 0.
    sws_setColorspaceDetails(scaler, table, 1, table, range == AVCOL_RANGE_JPEG ? 1 : 0, 0, 1 << 16,
                             1 << 16);
    const std::uint8_t* source[1] = {rgb.constBits()};
    // QImage pads each row to a multiple of four bytes, so the stride can exceed three times the
    // width and has to come from the image.
    const int stride[1] = {static_cast<int>(rgb.bytesPerLine())};
    sws_scale(scaler, source, stride, 0, size.height(), frame->data, frame->linesize);
    sws_freeContext(scaler);
    return TrackFrame::adopt(frame);
}

// A flat RGBA picture, as a camera layer.
TrackFrame::Image flatRgba(QSize size, std::uint8_t grey) {
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_RGBA;
    frame->width = size.width();
    frame->height = size.height();
    av_frame_get_buffer(frame, 0);
    for (int y = 0; y < size.height(); ++y) {
        // Rows are addressed through linesize because FFmpeg may align them wider than four bytes
        // times the width.
        std::uint8_t* row = frame->data[0] + std::ptrdiff_t(y) * frame->linesize[0];
        for (int x = 0; x < size.width(); ++x) {
            row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = grey;
            row[4 * x + 3] = 255;
        }
    }
    return TrackFrame::adopt(frame);
}

// Peak signal-to-noise ratio of two RGB pictures, in dB.
double psnr(const QImage& a, const QImage& b) {
    // Both pictures must have the same size and three bytes a pixel. Rows are read by scan line,
    // which leaves their padding out of the sum.
    double squares = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* p = a.constScanLine(y);
        const uchar* q = b.constScanLine(y);
        for (int i = 0; i < a.width() * 3; ++i) {
            const double d = double(p[i]) - q[i];
            squares += d * d;
        }
    }
    const double mse = squares / (double(a.width()) * a.height() * 3);
    // Identical pictures would divide by zero, so they get 99. For scale, 37 dB is a mean squared
    // error of about 13, or 3.6 levels of 255, and 35 dB is about 20.6, or 4.5 levels.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The mean of all channels over a band of rows.
double meanLevel(const QImage& image, int top, int rows) {
    // `rows` must be at least 1 and the band must lie inside the picture; zero rows would give 0 /
    // 0.
    double sum = 0;
    for (int y = top; y < top + rows; ++y) {
        const uchar* line = image.constScanLine(y);
        for (int i = 0; i < image.width() * 3; ++i) {
            sum += line[i];
        }
    }
    return sum / (double(image.width()) * rows * 3);
}

} // namespace

class PreviewRecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = TestSupport::scratchFolder() + QStringLiteral("/recordings");
        QDir().mkpath(folder);
        path = folder + QStringLiteral("/take.mp4");
        // A file left by an earlier test must not pass for the result of this one, since all tests
        // of the fixture start with the same path.
        QFile::remove(path);
    }

    // The fed clock starts at `base`, once the recording exists; the recording's own time 0 lies
    // up to `slack` seconds before it.
    std::shared_ptr<PreviewRecording> start(QSize size = {480, 640},
                                            std::function<void()> failed = {}) {
        const std::uint64_t before = Uptime::nanoseconds();
        auto recording = PreviewRecording::create(path, size, AVCOL_SPC_BT709, std::move(failed));
        // Read after the recording was created, so no fed time lies before the recording's own
        // zero.
        base = Uptime::nanoseconds();
        slack = static_cast<double>(base - before) / 1e9;
        return recording;
    }

    QString folder;
    QString path;
    std::uint64_t base = 0;
    double slack = 0;
};

TEST_F(PreviewRecordingTest, FiveSecondsOfPicturesAndToneMakeOneSyncedH264AndAacFile) {
    auto recording = start();
    // 150 pictures 33.4 ms apart: the last starts at 4.977 s and would end at 5.01 s. By then 248
    // tone packets have arrived, 4.96 s of sound. Both lie well inside the 0.3 s tolerance.
    feed(*recording, base, 150, tone(base));
    EXPECT_EQ(recording->stats().droppedPictures, 0);
    EXPECT_EQ(recording->stats().droppedAudio, 0);
    const Outcome outcome = finish(recording);
    ASSERT_TRUE(outcome.saved) << outcome.error.toStdString();
    EXPECT_EQ(outcome.saved->url, path);
    EXPECT_TRUE(outcome.saved->audible);

    const QJsonObject probe = MediaProbe::probe(path);
    ASSERT_FALSE(probe.isEmpty());
    EXPECT_EQ(probe.value(QStringLiteral("streams")).toArray().size(), 2);
    const QJsonObject video = MediaProbe::stream(probe, QStringLiteral("video"));
    const QJsonObject audio = MediaProbe::stream(probe, QStringLiteral("audio"));
    EXPECT_EQ(video.value(QStringLiteral("codec_name")).toString(), QStringLiteral("h264"));
    EXPECT_EQ(video.value(QStringLiteral("width")).toInt(), 480);
    EXPECT_EQ(video.value(QStringLiteral("height")).toInt(), 640);
    EXPECT_EQ(audio.value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
    EXPECT_EQ(audio.value(QStringLiteral("sample_rate")).toString(), QStringLiteral("48000"));
    EXPECT_EQ(audio.value(QStringLiteral("channels")).toInt(), 2);
    const double duration = number(probe.value(QStringLiteral("format")).toObject(), "duration");
    EXPECT_NEAR(duration, 5.0, 0.3);
    const double pictures = number(video, "nb_read_packets");
    EXPECT_EQ(pictures, 150);
    EXPECT_NEAR(pictures / number(video, "duration"), 30, 1.5);
    // The allowed 40 ms equals two tone packets.
    EXPECT_NEAR(number(audio, "start_time"), number(video, "start_time"), 0.040);

    // The left channel carries 440 Hz, the right 660 Hz: the tone came through, not swapped.
    const std::vector<qint16> pcm = MediaProbe::decodeAudio(path);
    // Decoded samples are interleaved, so half of them are frames.
    EXPECT_NEAR(static_cast<double>(pcm.size()) / 2 / 48000, 5.0, 0.3);
    EXPECT_GT(MediaProbe::toneShare(pcm, 0, AudioTone::leftHz), 0.8);
    EXPECT_GT(MediaProbe::toneShare(pcm, 1, AudioTone::rightHz), 0.8);
    EXPECT_LT(MediaProbe::toneShare(pcm, 0, AudioTone::rightHz), 0.05);
}

TEST_F(PreviewRecordingTest, SoundWithinTheNoiseFloorIsNotAudible) {
    // 128 and 129 sit on either side of the limit: a peak of 128 still counts as silence, one step
    // more as sound.
    for (const auto& [value, audible] : {std::pair{128, false}, {129, true}, {0, false}}) {
        auto recording = start();
        // Clang 14 cannot capture a structured binding.
        feed(*recording, base, 4,
             [&, value = value](int j, std::uint64_t) -> std::optional<GlassesAudioPacket> {
                 // One packet is enough. This function ignores the picture time, so packet 0 goes
                 // in before the first picture although its arrival is stamped 20 ms after `base`,
                 // which puts the start of its capture at `base`.
                 if (j > 0) {
                     return std::nullopt;
                 }
                 return GlassesAudioPacket{level(value, packetFrames), 1000, base + 20 * ms};
             });
        const Outcome outcome = finish(recording);
        ASSERT_TRUE(outcome.saved) << outcome.error.toStdString();
        EXPECT_EQ(outcome.saved->audible, audible) << value;
    }
}

TEST_F(PreviewRecordingTest, StoppedBeforeAnyPictureFailsAndLeavesNoFile) {
    auto recording = start();
    // The file is there as soon as the recording exists, so its absence at the end shows that it
    // was removed, not that it was never made.
    EXPECT_TRUE(QFile::exists(path));
    // Sound well above the noise floor does not make a recording worth saving without a picture.
    recording->submitAudio({level(4000, packetFrames), 1000, base + 20 * ms});
    const Outcome outcome = finish(recording);
    EXPECT_FALSE(outcome.saved);
    EXPECT_EQ(outcome.error, QStringLiteral("还没有可保存的画面"));
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(PreviewRecordingTest, BitRateIsEightBitsAPixelWithinLimits) {
    // 1280 x 720 x 8 is 7,372,800 and 480 x 640 x 8 is 2,457,600. 200 x 200 gives only 320,000 and
    // is raised to 2,000,000; 1920 x 1440 gives 22,118,400 and is cut to 18,000,000.
    EXPECT_EQ(PreviewRecording::bitRate({1280, 720}), 7'372'800);
    EXPECT_EQ(PreviewRecording::bitRate({480, 640}), 2'457'600);
    EXPECT_EQ(PreviewRecording::bitRate({200, 200}), 2'000'000);
    EXPECT_EQ(PreviewRecording::bitRate({1920, 1440}), 18'000'000);
}

TEST_F(PreviewRecordingTest, SoundFollowsTheGlassesClockWithoutOverlapOrGoingBack) {
    // 200 ms packets: the second claims to start 100 ms into the first, the third before both.
    const int frames = 9600;
    const std::uint64_t source = 5'000'000;
    std::vector<GlassesAudioPacket> packets = {
        {AudioTone::pcm(0, frames), source, 0},
        {AudioTone::pcm(frames, frames), source + 100'000, 0},
        {AudioTone::pcm(2 * frames, frames), source - 50'000, 0},
    };
    auto recording = start();
    // Arrival times can be set only now, because `base` is known once the recording exists. The
    // packets arrive at 200, 300 and 400 ms, so feed hands them over before pictures 6, 9 and 12.
    for (std::size_t i = 0; i < packets.size(); ++i) {
        packets[i].received = base + (200 + 100 * i) * ms;
    }
    feed(*recording, base, 30,
         [&](int j, std::uint64_t before) -> std::optional<GlassesAudioPacket> {
             // The index is checked first, so that the arrival time of a packet past the end is
             // not read.
             if (j >= static_cast<int>(packets.size()) || packets[j].received > before) {
                 return std::nullopt;
             }
             return packets[j];
         });
    const Outcome outcome = finish(recording);
    ASSERT_TRUE(outcome.saved) << outcome.error.toStdString();
    const std::vector<qint16> pcm = MediaProbe::decodeAudio(path);
    // `first` starts past the end, so a decoded file with no loud sample fails the upper bound on
    // the start below.
    std::size_t first = pcm.size(), last = 0;
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        // The threshold separates the tone from silence and coding residue. Either channel counts,
        // and i / 2 turns the sample index into a frame index.
        if (std::abs(int{pcm[i]}) > 2000) {
            first = std::min(first, i / 2);
            last = i / 2;
        }
    }
    // The first packet starts where its capture began (`base`), the second right after it ends,
    // the third is dropped: 400 ms of sound, then silence.
    EXPECT_GE(first / 48000.0, 0.0);
    EXPECT_LE(first / 48000.0, slack + 0.025);
    // Two packets of 200 ms end to end give 0.4 s. Placing the second at its claimed time would
    // give 0.3 s, and appending the third 0.6 s.
    EXPECT_NEAR((last - first) / 48000.0, 0.4, 0.025);
}

TEST_F(PreviewRecordingTest, TheFileEndsWhenFinishIsCalledOrOnePictureAfterTheLast) {
    {
        // Two pictures, then 2 s of waiting: the file lasts until finish.
        auto recording = start();
        feed(*recording, base, 2, {});
        // This waits on the real clock, not the fed one, whose last picture is at 33.4 ms; the
        // length checked below can thus come only from the moment finish is called.
        TestSupport::waitUntil([&] { return Uptime::nanoseconds() >= base + 2'000 * ms; }, 10s);
        // Taken before finish, so it is a lower bound for the file's length. The upper bound adds
        // `slack`, because the file's time 0 may lie that far before `base`.
        const double expected = static_cast<double>(Uptime::nanoseconds() - base) / 1e9;
        const Outcome outcome = finish(recording);
        ASSERT_TRUE(outcome.saved) << outcome.error.toStdString();
        const double duration =
            number(MediaProbe::probe(path).value(QStringLiteral("format")).toObject(), "duration");
        EXPECT_GE(duration, expected - 0.01);
        EXPECT_LE(duration, expected + slack + 0.3);
    }
    {
        // Pictures 100 ms apart on the fed clock reach 3 s long before the real clock does.
        auto recording = start();
        // Picture 30 is the last, at 3.0 s. One picture more at 30 a second makes the expected end
        // 3.033 s.
        feed(*recording, base, 31, {}, 100 * ms);
        const Outcome outcome = finish(recording);
        ASSERT_TRUE(outcome.saved) << outcome.error.toStdString();
        const QJsonObject probe = MediaProbe::probe(path);
        const double duration =
            number(probe.value(QStringLiteral("format")).toObject(), "duration");
        EXPECT_GE(duration, 3.0 + 1.0 / 30 - 0.002);
        EXPECT_LE(duration, 3.0 + 1.0 / 30 + slack + 0.002);
        EXPECT_EQ(number(MediaProbe::stream(probe, QStringLiteral("video")), "nb_read_packets"),
                  31);
    }
}

TEST_F(PreviewRecordingTest, AFullDiskEndsTheRecordingWithTheErrorAndNoFile) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    }
    const QString disk = folder + QStringLiteral("/small-disk");
    QDir().mkpath(disk);
    // Without the mount the recording would go to the ordinary disk, which would not fill, so the
    // test must stop here.
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("mount"),
                          {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                           QStringLiteral("size=400k"), QStringLiteral("tmpfs"), disk}),
        0);
    // Has to be set before start, which passes the path on to the recording.
    path = disk + QStringLiteral("/take.mp4");
    // Atomic because the failure callback may come from another thread. The recording refers to it
    // by reference, and finish waits for the recording's release before this variable goes out of
    // scope.
    std::atomic<bool> failed = false;
    auto recording = start({640, 480}, [&] { failed = true; });
    const QImage random = noise({640, 480});
    // Noise does not compress: 2.5 Mbit/s fills 400 kB in about a second and a half.
    std::uint64_t time = base;
    // 300 pictures are 10 s of fed time, which bounds the loop if the error does not come.
    for (int k = 0; k < 300 && !failed; ++k, time += pictureStep) {
        const int before = recording->stats().writtenPictures;
        recording->submit([random] { return random; }, time);
        // After a failure the written count may stop rising, so either event ends the wait. Its
        // result is not checked; the expectation after the loop covers a missing failure.
        TestSupport::waitUntil(
            [&] { return failed || recording->stats().writtenPictures > before; }, 20s);
    }
    EXPECT_TRUE(failed);
    const Outcome outcome = finish(recording);
    EXPECT_FALSE(outcome.saved);
    // The C library's text for ENOSPC, so the cause has to survive from the failed write to the
    // completion.
    EXPECT_EQ(outcome.error, QStringLiteral("No space left on device"));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(QDir(disk).entryList(QDir::Files).isEmpty());
    // A file system in use cannot be unmounted, so this comes after finish has waited for the
    // recording's release.
    QProcess::execute(QStringLiteral("umount"), {disk});
}

// The same pictures recorded two ways: a plain frame scaled straight into the encoder, and the
// recipe drawn offscreen by the renderer and read back.
class RecordingPathsTest : public PreviewRecordingTest {
protected:
    void SetUp() override {
        // Runs before the skip below because it sets the folder and path the recordings need.
        PreviewRecordingTest::SetUp();
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            GTEST_SKIP() << "GL tests need an X display (Mesa under Xvfb); run them through ./test";
        }
        view = std::make_unique<GLPreviewView>(GLPreviewRenderer::surfaceFormat());
        view->resize(64, 64);
        view->create();
        renderer = GLPreviewRenderer::create(*view);
        ASSERT_TRUE(renderer) << "no OpenGL 3.3 / ES 3.0 render context";
    }
    void TearDown() override {
        // TearDown also runs after a skip or a failed assertion in SetUp, when there may be no
        // renderer.
        if (renderer) {
            renderer->releaseTarget();
            renderer->stop();
        }
        renderer.reset();
    }

    // Hides the base fixture's start and does not measure `slack`, which stays 0; tests of this
    // fixture must not build tolerances on it.
    std::shared_ptr<PreviewRecording> start(QSize size, AVColorSpace matrix) {
        auto recording = PreviewRecording::create(path, size, matrix);
        base = Uptime::nanoseconds();
        return recording;
    }

    // Picture `k` of the fed clock: the plain frame of `recipe` if `plain`, else its render.
    void submit(PreviewRecording& recording, const CompositionRecipe& recipe, bool plain, int k) {
        const std::uint64_t time = base + k * pictureStep;
        if (plain) {
            // The frame is requested in the recording's matrix. If the recipe gives no plain
            // frame, the ASSERT leaves this helper without submitting, and the caller's wait for
            // the written count then fails too.
            auto frame = PlainFrame::of(recipe, recording.matrix());
            ASSERT_TRUE(frame) << "picture " << k << " is not a plain frame";
            recording.submit(std::move(*frame), time);
        } else {
            // The recipe is captured by value because the picture may be drawn after this call
            // returns. The renderer is a bare pointer, so the recording has to be finished before
            // TearDown destroys it.
            recording.submit(
                [renderer = renderer.get(), recipe] {
                    return renderer->render(recipe, GLPreviewRenderer::Target::keep);
                },
                time);
        }
    }

    // Declared before the renderer, so it is destroyed after it.
    std::unique_ptr<GLPreviewView> view;
    std::unique_ptr<GLPreviewRenderer> renderer;
};

TEST_F(RecordingPathsTest, APlainFrameRecordsTheSamePictureAsItsOffscreenRender) {
    struct Case {
        const char* name;
        QSize frame;
        AVPixelFormat format;
        AVColorSpace colorspace;
        AVColorRange range;
        QSize recording;
    };
    // The first two cases need no scaling. Fitted with its shape kept, 480 x 640 in 720 x 1080
    // becomes 720 x 960, and 1280 x 720 in 640 x 480 becomes 640 x 360; both leave 60 rows above
    // and below.
    const Case cases[] = {
        {"own size, NV12, unsignalled BT.601",
         {480, 640},
         AV_PIX_FMT_NV12,
         AVCOL_SPC_UNSPECIFIED,
         AVCOL_RANGE_MPEG,
         {480, 640}},
        {"own size, planar, full-range BT.709",
         {480, 640},
         AV_PIX_FMT_YUV420P,
         AVCOL_SPC_BT709,
         AVCOL_RANGE_JPEG,
         {480, 640}},
        {"enlarged between bands",
         {480, 640},
         AV_PIX_FMT_NV12,
         AVCOL_SPC_UNSPECIFIED,
         AVCOL_RANGE_MPEG,
         {720, 1080}},
        {"shrunk between bands",
         {1280, 720},
         AV_PIX_FMT_NV12,
         AVCOL_SPC_BT709,
         AVCOL_RANGE_MPEG,
         {640, 480}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = hudFrame(c.frame, c.format, c.colorspace, c.range);
        const CompositionRecipe recipe =
            PreviewComposition::screen(image, c.recording, GlassesDisplayMode(), false);
        // The recording takes its matrix from the frame itself, so that both paths are coded and
        // decoded with the same one.
        auto recording = start(c.recording, PlainFrame::matrixOf(*image));
        for (int k = 0; k < 2; ++k) {
            // The render first, then the plain frame.
            submit(*recording, recipe, k == 1, k);
            ASSERT_TRUE(TestSupport::waitUntil(
                [&] { return recording->stats().writtenPictures > k; }, 20s));
        }
        // Exactly one plain picture shows that the two really took different paths; otherwise the
        // comparison below could match a path with itself.
        EXPECT_EQ(recording->stats().plainPictures, 1);
        const Outcome outcome = finish(recording);
        ASSERT_TRUE(outcome.saved) << outcome.error.toStdString();
        const std::vector<QImage> pictures = MediaProbe::decodeVideo(path, c.recording);
        ASSERT_EQ(pictures.size(), 2U);
        // Measured 40 dB (shrunk: the renderer samples two texels, swscale filters the area) to
        // 56 dB; a full range passed through unconverted gives 35.
        EXPECT_GT(psnr(pictures[0], pictures[1]), 37);
        const QRectF placed = recipe.layers[0].placement;
        // At least two rows are needed because the row next to the picture is left out, where
        // scaling and coding can blend the edge. With the picture at row 60, rows 0 to 58 are
        // measured.
        if (placed.y() >= 2) {
            for (const QImage& picture : pictures) {
                EXPECT_LT(meanLevel(picture, 0, static_cast<int>(placed.y()) - 1), 2);
            }
        }
    }
}

TEST_F(RecordingPathsTest, SwitchingBetweenComposedAndPlainPicturesMidwayMakesOneValidFile) {
    // The first-person view (a grey camera picture with the HUD keyed over it) and the screen
    // view between black bands, as when the user changes views while recording.
    const QSize size(720, 1080);
    const auto hud = hudFrame({480, 640}, AV_PIX_FMT_NV12, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG);
    CompositionRecipe::Layer camera;
    // Grey 180 lies far from black, so the level of the top rows alone tells the two views apart
    // at the end.
    camera.image = flatRgba(size, 180);
    const CompositionRecipe firstPerson =
        CameraComposition::firstPerson(hud, camera, size, GlassesDisplayMode());
    const CompositionRecipe screen =
        PreviewComposition::screen(hud, size, GlassesDisplayMode(), false);
    // Makes the count of plain pictures meaningful: the first-person recipe cannot take the direct
    // path.
    ASSERT_FALSE(PlainFrame::of(firstPerson, PlainFrame::matrixOf(*hud)));

    auto recording = start(size, PlainFrame::matrixOf(*hud));
    const int count = 80;
    // Blocks of 20: pictures 0 to 19 and 40 to 59 are composed, 20 to 39 and 60 to 79 plain. That
    // makes three switches and 40 plain pictures, half of the count.
    const auto plainAt = [](int k) { return k / 20 % 2 == 1; };
    // Before picture k is submitted, k have gone in and at least k - 1 are written, so no more
    // than one is outstanding. Pictures 0 and 1 therefore go in without waiting.
    for (int k = 0; k < count; ++k) {
        // Two pictures in flight, as from the display tick: one still rendering when the other
        // comes.
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] { return recording->stats().writtenPictures >= k - 1; }, 20s))
            << "picture " << k;
        submit(*recording, plainAt(k) ? screen : firstPerson, plainAt(k), k);
    }
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return recording->stats().writtenPictures == count; }, 20s))
        << "written " << recording->stats().writtenPictures << " dropped "
        << recording->stats().droppedPictures << " plain " << recording->stats().plainPictures;
    // The wait above must come first, since the last pictures may still be in flight when the loop
    // ends.
    EXPECT_EQ(recording->stats().droppedPictures, 0);
    EXPECT_EQ(recording->stats().plainPictures, count / 2);
    const Outcome outcome = finish(recording);
    ASSERT_TRUE(outcome.saved) << outcome.error.toStdString();

    const QJsonObject probe = MediaProbe::probe(path);
    const QJsonObject video = MediaProbe::stream(probe, QStringLiteral("video"));
    EXPECT_EQ(number(video, "nb_read_packets"), count);
    const MediaProbe::Times times = MediaProbe::videoTimes(path);
    // Sizes are asserted before the loops, which index up to `count`.
    ASSERT_EQ(times.pts.size(), std::size_t{count});
    // Every picture at its own time on the fed clock, whichever way it came.
    for (int k = 1; k < count; ++k) {
        // Decoding times must rise strictly even where the picture source changes. The
        // presentation gap is compared with 33.4 ms from picture 2 on, so the first gap is not
        // held to it.
        EXPECT_GT(times.dts[k], times.dts[k - 1]) << k;
        if (k > 1) {
            EXPECT_NEAR(times.pts[k] - times.pts[k - 1], pictureStep / 1e9, 0.001) << k;
        }
    }
    const std::vector<QImage> pictures = MediaProbe::decodeVideo(path, size);
    ASSERT_EQ(pictures.size(), std::size_t{count});
    // Above the screen view's picture, the first-person view shows the camera, the screen view a
    // black band, however many views came before.
    for (int k = 0; k < count; ++k) {
        // The top 50 rows lie inside the 60-row band that the fitted screen picture leaves, clear
        // of its edge.
        const double band = meanLevel(pictures[k], 0, 50);
        if (plainAt(k)) {
            EXPECT_LT(band, 2) << k;
        } else {
            EXPECT_GT(band, 100) << k;
        }
    }
}
