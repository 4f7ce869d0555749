// vistrel-bench-record [--size WxH] [--seconds N] [--recordings N] [--composed]: records what the
// preview records, the way it does: a 30 Hz tick composes the glasses' picture (an NV12 frame, as
// the decoder delivers it) at the export size, draws it in a window and submits it to
// PreviewRecording, which scales the plain frame straight into the encoder's format (or, with
// --composed, renders the picture offscreen and reads it back, as it does for the camera views),
// encodes and muxes it; 20 ms packets of sound arrive on their own timer. The picture changes on
// every tick (a moving bar); every 2 s it turns white and the sound beeps at the same moment.
// Afterwards the file is decoded and each flash is paired with the beep of the same number, both
// numbered by their time in the file (flash k is due at 1 s + 2k s), so a dropped flash picture
// leaves its beep unpaired instead of shifting every pair after it. Prints
//   record dropped_pictures=… encode_ms_per_picture=… av_offset_ms=… av_offset_max_ms=…
//   render_ms_per_picture=… convert_ms_per_picture=… plain_pictures=… …
// encode_ms_per_picture is the recording worker's time per picture (colour conversion and
// scaling, x264, muxing), convert_ms_per_picture its conversion and scaling part;
// render_ms_per_picture the offscreen render and read-back before it. Left
// out: the glasses' decoding (frames are made up here). The tick is 30 Hz rather than the preview's
// 60 Hz with every second tick taken, so that each flash lands on a recorded picture. With
// --recordings N it records N times in a row through the same renderer and prints the process's
// resident memory before the first and after each:
//   record_memory recordings=… rss_mb_before=… rss_mb_after_first=… rss_mb_after_last=…
//   kept_mb_per_recording=… anon_kept_mb_per_recording=…
// kept_mb_per_recording is what each recording after the first leaves behind once it is over (the
// first also warms the renderer's programs and the encoder's tables). Needs an X display.
#include "capture/PlainFrame.h"
#include "capture/PreviewRecording.h"
#include "compose/PreviewComposition.h"
#include "platform/ProcessMemory.h"
#include "platform/SerialQueue.h"
#include "platform/Uptime.h"
#include "render/GLPreviewRenderer.h"
#include "render/GLPreviewView.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixfmt.h>
}

namespace {

constexpr std::uint64_t second = 1'000'000'000;
constexpr std::uint64_t flashEvery = 2 * second;
constexpr std::uint64_t flashLength = second / 10;
constexpr int packetFrames = 960;

// A flat picture with a grey bar at `bar` (so that every tick's picture differs), or none.
TrackFrame::Image flat(int width, int height, std::uint8_t luma, int bar = -1) {
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_NV12;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame, 0);
    for (int row = 0; row < height; ++row) {
        std::memset(frame->data[0] + row * frame->linesize[0], luma, width);
        if (bar >= 0 && row < height / 4) {
            std::memset(frame->data[0] + row * frame->linesize[0] + bar, 100, width / 30);
        }
    }
    for (int row = 0; row < height / 2; ++row) {
        std::memset(frame->data[1] + row * frame->linesize[1], 128, width);
    }
    frame->color_range = AVCOL_RANGE_MPEG;
    frame->colorspace = AVCOL_SPC_BT709;
    return TrackFrame::adopt(frame);
}

int fail(const char* message) {
    std::fprintf(stderr, "vistrel-bench-record: %s\n", message);
    return 1;
}

// The glasses' pictures, made once like the decoder's frame pool: the dark ones with a moving
// bar, and the flash.
struct Pictures {
    std::vector<TrackFrame::Image> dark;
    TrackFrame::Image light;
};

struct Take {
    PreviewRecording::Stats stats;
    bool saved = false;
    std::uint64_t renderNanoseconds = 0;
};

struct Memory {
    double rssMb = 0;
    double anonMb = 0;
};

// This process's resident memory, and its anonymous part (heap, stacks, GL buffers).
Memory memoryNow() {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QString status = QString::fromUtf8(file.readAll());
    static const QRegularExpression rss(QStringLiteral("VmRSS:\\s+(\\d+) kB"));
    static const QRegularExpression anon(QStringLiteral("RssAnon:\\s+(\\d+) kB"));
    return {rss.match(status).captured(1).toDouble() / 1024.0,
            anon.match(status).captured(1).toDouble() / 1024.0};
}

// Times (s) where the picture turns bright and where the sound starts after quiet.
struct Onsets {
    std::vector<double> flashes;
    std::vector<double> beeps;
};

Onsets onsets(const QString& path) {
    Onsets found;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, QFile::encodeName(path).constData(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(format, nullptr) < 0) {
        return found;
    }
    std::vector<AVCodecContext*> decoders(format->nb_streams, nullptr);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodec* codec = avcodec_find_decoder(format->streams[i]->codecpar->codec_id);
        decoders[i] = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoders[i], format->streams[i]->codecpar);
        avcodec_open2(decoders[i], codec, nullptr);
    }
    bool bright = false;
    double lastLoud = -1;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto take = [&](unsigned index) {
        const AVStream* stream = format->streams[index];
        while (avcodec_receive_frame(decoders[index], frame) == 0) {
            const double time =
                static_cast<double>(frame->best_effort_timestamp) * av_q2d(stream->time_base);
            if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                const int luma =
                    frame->data[0][frame->linesize[0] * (frame->height / 2) + frame->width / 2];
                if (!bright && luma > 128) {
                    found.flashes.push_back(time);
                }
                bright = luma > 128;
            } else {
                const auto* left = reinterpret_cast<const float*>(frame->data[0]);
                for (int i = 0; i < frame->nb_samples; ++i) {
                    const double at = time + i / 48000.0;
                    if (std::abs(left[i]) > 0.2f) {
                        if (lastLoud < 0 || at - lastLoud > 0.2) {
                            found.beeps.push_back(at);
                        }
                        lastLoud = at;
                    }
                }
            }
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        const unsigned index = static_cast<unsigned>(packet->stream_index);
        if (avcodec_send_packet(decoders[index], packet) == 0) {
            take(index);
        }
        av_packet_unref(packet);
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        avcodec_send_packet(decoders[i], nullptr);
        take(i);
        avcodec_free_context(&decoders[i]);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&format);
    return found;
}

// One recording of `seconds` into `path`; none when it cannot be created.
std::optional<Take> recordOnce(GLPreviewRenderer& renderer, GLPreviewView& view, QSize size,
                               double seconds, const QString& path, const Pictures& pictures,
                               bool composed) {
    const auto& [dark, light] = pictures;
    std::shared_ptr<PreviewRecording> recording;
    try {
        recording = PreviewRecording::create(path, size, PlainFrame::matrixOf(*light));
    } catch (const CaptureError& error) {
        std::fprintf(stderr, "vistrel-bench-record: %s\n", qPrintable(error.errorDescription));
        return std::nullopt;
    }
    std::size_t ticks = 0;
    const std::uint64_t start = Uptime::nanoseconds();
    const std::uint64_t end = start + static_cast<std::uint64_t>(seconds * 1e9);
    const auto flashing = [&](std::uint64_t at) {
        const std::uint64_t since = at - start;
        return since >= flashEvery / 2 && (since - flashEvery / 2) % flashEvery < flashLength;
    };

    std::atomic<std::uint64_t> renderNanoseconds = 0;
    std::uint64_t flashStart = 0;
    QTimer picture;
    picture.setTimerType(Qt::PreciseTimer);
    QObject::connect(&picture, &QTimer::timeout, [&] {
        const std::uint64_t now = Uptime::nanoseconds();
        // The flash starts with the tick that shows it; the beep starts at the same moment.
        if (flashing(now) && (flashStart == 0 || now - flashStart > flashEvery / 2)) {
            flashStart = now;
        }
        const bool lit = flashStart != 0 && now - flashStart < flashLength;
        const auto& image = lit ? light : dark[ticks++ % dark.size()];
        const CompositionRecipe recipe =
            PreviewComposition::screen(image, size, GlassesDisplayMode(), false);
        const QRect bounds(QPoint(0, 0), view.drawableSize());
        if (bounds.size() == size) {
            renderer.submit(PreviewComposition::screen(image, size, GlassesDisplayMode(), true),
                            bounds);
        }
        if (auto frame = PlainFrame::of(recipe, recording->matrix()); frame && !composed) {
            recording->submit(std::move(*frame), now);
            return;
        }
        recording->submit(
            [&renderer, &renderNanoseconds, recipe] {
                const std::uint64_t begin = Uptime::nanoseconds();
                QImage image = renderer.render(recipe, GLPreviewRenderer::Target::keep);
                renderNanoseconds += Uptime::nanoseconds() - begin;
                return image;
            },
            now);
    });
    // The glasses' clock runs in µs from an origin of its own; each packet is sent once its
    // last sample is captured.
    std::int64_t packets = 0;
    const std::uint64_t glassesOrigin = 123'456'789;
    QTimer sound;
    sound.setTimerType(Qt::PreciseTimer);
    QObject::connect(&sound, &QTimer::timeout, [&] {
        const std::uint64_t now = Uptime::nanoseconds();
        while (start + static_cast<std::uint64_t>(packets + 1) * 20'000'000 <= now) {
            QByteArray pcm(packetFrames * 4, Qt::Uninitialized);
            auto* samples = reinterpret_cast<std::int16_t*>(pcm.data());
            for (int i = 0; i < packetFrames; ++i) {
                const std::uint64_t at =
                    start + static_cast<std::uint64_t>((packets * packetFrames + i) * 1e9 / 48000);
                const double phase = 2 * M_PI * 1000.0 * static_cast<double>(at - start) / 1e9;
                const bool beeping =
                    flashStart != 0 && at >= flashStart && at - flashStart < flashLength;
                const auto value = static_cast<std::int16_t>(beeping ? 16000 * std::sin(phase) : 0);
                samples[2 * i] = samples[2 * i + 1] = value;
            }
            recording->submitAudio(
                {pcm, glassesOrigin + static_cast<std::uint64_t>(packets) * 20'000, now});
            packets += 1;
        }
    });
    picture.start(33);
    sound.start(20);
    while (Uptime::nanoseconds() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    picture.stop();
    sound.stop();

    Take take;
    take.stats = recording->stats();
    std::atomic<bool> done = false;
    recording->finish([&](std::variant<PreviewRecording::Saved, CaptureError> result) {
        take.saved = std::holds_alternative<PreviewRecording::Saved>(result);
        done = true;
    });
    recording.reset();
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // The recording's last reference is let go on the main queue; the preview then lets go of the
    // offscreen target.
    QCoreApplication::processEvents();
    renderer.releaseTarget();
    // A render waits for the work queued before it; this one draws nothing and keeps nothing.
    renderer.render(CompositionRecipe{}, GLPreviewRenderer::Target::keep);
    take.renderNanoseconds = renderNanoseconds.load();
    return take;
}

} // namespace

int main(int argc, char** argv) {
    // The allocator set up as the app sets it up.
    ProcessMemory::configureAllocator();
    QGuiApplication application(argc, argv);
    QCommandLineParser options;
    options.addOption({QStringLiteral("size"), QStringLiteral("Picture size."),
                       QStringLiteral("WxH"), QStringLiteral("1280x720")});
    options.addOption({QStringLiteral("seconds"), QStringLiteral("Recording length."),
                       QStringLiteral("N"), QStringLiteral("20")});
    options.addOption({QStringLiteral("recordings"),
                       QStringLiteral("Recordings one after another in the same renderer."),
                       QStringLiteral("N"), QStringLiteral("1")});
    options.addOption({QStringLiteral("composed"),
                       QStringLiteral("Render every picture offscreen, plain frames too.")});
    options.addHelpOption();
    options.process(application);
    const QStringList sides = options.value(QStringLiteral("size")).split(QLatin1Char('x'));
    const QSize size(sides.value(0).toInt(), sides.value(1).toInt());
    const double seconds = options.value(QStringLiteral("seconds")).toDouble();
    const int recordings = options.value(QStringLiteral("recordings")).toInt();
    const bool composed = options.isSet(QStringLiteral("composed"));
    if (size.width() < 2 || size.height() < 2 || seconds <= 0 || recordings < 1) {
        return fail("bad --size, --seconds or --recordings");
    }

    GLPreviewView view(GLPreviewRenderer::surfaceFormat());
    view.resize(size);
    view.create();
    auto renderer = GLPreviewRenderer::create(view);
    if (!renderer) {
        return fail("no OpenGL context (needs an X display)");
    }
    view.show();

    QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/bench.mp4");
    Pictures pictures;
    for (int i = 0; i < 30; ++i) {
        pictures.dark.push_back(
            flat(size.width(), size.height(), 16, i * (size.width() - size.width() / 30) / 30));
    }
    pictures.light = flat(size.width(), size.height(), 235);
    const Memory before = memoryNow();
    Take take;
    std::vector<double> rss;
    std::vector<double> anon;
    for (int i = 0; i < recordings; ++i) {
        QFile::remove(path);
        const auto made = recordOnce(*renderer, view, size, seconds, path, pictures, composed);
        if (!made) {
            return 1;
        }
        if (!made->saved) {
            return fail("the recording could not be saved");
        }
        take = *made;
        const Memory memory = memoryNow();
        rss.push_back(memory.rssMb);
        anon.push_back(memory.anonMb);
    }
    renderer->stop();
    const PreviewRecording::Stats& stats = take.stats;

    const Onsets found = onsets(path);
    // Flashes and beeps by their number: the nearest due time, 2 s apart, so an offset of up to
    // a second either way still finds its partner.
    const auto numbered = [](const std::vector<double>& times) {
        std::map<long, double> byNumber;
        const double every = static_cast<double>(flashEvery) / second;
        for (const double time : times) {
            byNumber.try_emplace(std::lround((time - every / 2) / every), time);
        }
        return byNumber;
    };
    const std::map<long, double> flashes = numbered(found.flashes);
    const std::map<long, double> beeps = numbered(found.beeps);
    std::size_t pairs = 0;
    double sum = 0, worst = 0;
    for (const auto& [number, flash] : flashes) {
        if (const auto beep = beeps.find(number); beep != beeps.end()) {
            const double offset = (beep->second - flash) * 1000;
            sum += offset;
            worst = std::max(worst, std::abs(offset));
            pairs += 1;
        }
    }
    if (pairs == 0) {
        return fail("no flash and beep found in the file");
    }
    const int expected = static_cast<int>(seconds * 30);
    const double perPicture = stats.writtenPictures ? 1e6 * stats.writtenPictures : 1;
    std::printf("record dropped_pictures=%d encode_ms_per_picture=%.2f av_offset_ms=%.1f "
                "av_offset_max_ms=%.1f render_ms_per_picture=%.2f pictures=%d "
                "expected_pictures=%d flashes=%zu beeps=%zu pairs=%zu dropped_audio=%d "
                "plain_pictures=%d convert_ms_per_picture=%.2f\n",
                stats.droppedPictures, static_cast<double>(stats.encodeNanoseconds) / perPicture,
                sum / static_cast<double>(pairs), worst,
                static_cast<double>(take.renderNanoseconds) / perPicture, stats.writtenPictures,
                expected, found.flashes.size(), found.beeps.size(), pairs, stats.droppedAudio,
                stats.plainPictures, static_cast<double>(stats.convertNanoseconds) / perPicture);
    if (recordings > 1) {
        // What each recording after the first leaves behind once it is over.
        const auto kept = [&](const std::vector<double>& mb) {
            return (mb.back() - mb.front()) / (recordings - 1);
        };
        std::printf("record_memory recordings=%d rss_mb_before=%.1f rss_mb_after_first=%.1f "
                    "rss_mb_after_last=%.1f kept_mb_per_recording=%.2f "
                    "anon_kept_mb_per_recording=%.2f\n",
                    recordings, before.rssMb, rss.front(), rss.back(), kept(rss), kept(anon));
    }
    return 0;
}
