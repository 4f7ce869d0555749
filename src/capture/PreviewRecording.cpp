/*
 * Records pictures and audio into a fragmented MP4 file. Pictures are admitted by rate and by free
 * slots, pass through `renderQueue` and then `worker`, where they are converted into one reused
 * buffer, encoded and muxed; audio goes to `worker` directly. `finish` takes the same route as the
 * pictures, so it runs behind what was submitted before it and ends in a saved or a discarded
 * file. `writing` ties the steps together: it is set once the header is written, and an error or
 * the end clears it, after which late work is ignored.
 */
#include "capture/PreviewRecording.h"

#include "platform/ProcessMemory.h"
#include "platform/SerialQueue.h"
#include "platform/Uptime.h"

#include <QFile>
#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/hwcontext.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr std::int64_t pictureInterval = 1'000'000 / 30; // µs
// Slightly below the 33.3 ms between pictures at 30 per second, so one that comes a little early
// still passes. From a source at 60 per second, the picture after 16.7 ms is refused and the one
// after 33.3 ms is taken.
constexpr std::uint64_t throttle = 32'000'000;           // ns
constexpr AVRational microseconds{1, 1'000'000};

QString describe(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

} // namespace

std::int64_t PreviewRecording::bitRate(QSize size) {
    // Eight bits per pixel each second, widened before multiplying: 1280 x 720 gives 7,372,800,
    // while 640 x 360 gives 1,843,200 and is raised to the lower limit.
    const std::int64_t bits = std::int64_t{size.width()} * size.height() * 8;
    return std::clamp<std::int64_t>(bits, 2'000'000, 18'000'000);
}

std::shared_ptr<PreviewRecording> PreviewRecording::create(const QString& url, QSize size,
                                                           AVColorSpace matrix,
                                                           std::function<void()> failed) {
    auto recording =
        std::make_shared<PreviewRecording>(Passkey{}, url, size, matrix, std::move(failed));
    // `open` can throw at any stage, so `release` has to cope with partly built state; the file
    // goes too, so a failed start leaves nothing behind.
    try {
        recording->open();
    } catch (const CaptureError&) {
        recording->release();
        QFile::remove(url);
        throw;
    }
    return recording;
}

// `started` is the zero point for picture, audio and end times. It is taken before `open`, so the
// encoder's setup time counts as well.
PreviewRecording::PreviewRecording(Passkey, const QString& url, QSize size, AVColorSpace matrix,
                                   std::function<void()> failed)
    : url(url), size_(size), matrix_(matrix), started(Uptime::nanoseconds()),
      failed(std::move(failed)),
      renderQueue(std::make_unique<SerialQueue>("com.qorvi.vistrel.recording.render")),
      worker(std::make_unique<SerialQueue>("com.qorvi.vistrel.recording")) {}

PreviewRecording::~PreviewRecording() {
    // Ends the queues first: nothing runs on the FFmpeg state while it is freed. When the last
    // reference goes away in work on one of them (a picture that was rendering), that queue ends
    // once this work returns, and nothing else runs on it meanwhile.
    renderQueue.reset();
    worker.reset();
    release();
    // The encoder's threads have ended; the pages their arenas now hold free go back at once.
    ProcessMemory::returnFreePages();
}

void PreviewRecording::open() {
    // 4:2:0 chroma halves both dimensions, so odd sizes are refused.
    if (size_.width() < 2 || size_.height() < 2 || size_.width() % 2 || size_.height() % 2) {
        throw CaptureError{QStringLiteral("无法初始化 H.264 录制")};
    }
    const QByteArray path = QFile::encodeName(url);
    int code = avformat_alloc_output_context2(&format, nullptr, "mp4", path.constData());
    if (code < 0) {
        throw CaptureError{describe(code)};
    }
    code = avio_open(&format->pb, path.constData(), AVIO_FLAG_WRITE);
    if (code < 0) {
        throw CaptureError{describe(code)};
    }

    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    video = h264 ? avcodec_alloc_context3(h264) : nullptr;
    videoStream = video ? avformat_new_stream(format, nullptr) : nullptr;
    // One check covers a missing encoder, context or stream, because each step yields null when
    // the one before it did.
    if (!videoStream) {
        throw CaptureError{QStringLiteral("无法初始化 H.264 录制")};
    }
    video->width = size_.width();
    video->height = size_.height();
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    // Matches the unit `admit` returns, so its times go to the encoder unchanged.
    video->time_base = microseconds;
    video->framerate = {30, 1};
    video->bit_rate = bitRate(size_);
    // A key picture every second: each fragment starts with one, so every fragment plays.
    video->gop_size = 30;
    // Without B-frames packets leave in display order, which `writeVideoPacket` relies on when it
    // subtracts neighbouring times.
    video->max_b_frames = 0;
    video->color_primaries = AVCOL_PRI_BT709;
    video->color_trc = AVCOL_TRC_BT709;
    video->colorspace = matrix_;
    video->color_range = AVCOL_RANGE_MPEG;
    // Puts the H.264 parameter sets into the file header rather than the stream; it has to be set
    // before the encoder opens.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) {
        video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "veryfast", 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    code = avcodec_open2(video, h264, &options);
    // Opening the encoder leaves unused entries in the dictionary; freeing it also resets the
    // pointer for the muxer options below.
    av_dict_free(&options);
    if (code < 0 || avcodec_parameters_from_context(videoStream->codecpar, video) < 0) {
        throw CaptureError{QStringLiteral("无法初始化 H.264 录制")};
    }
    videoStream->time_base = microseconds;
    scalers = std::make_unique<ScalerCache>(matrix_);
    // One picture buffer for the whole recording rather than one per picture.
    converted = av_frame_alloc();
    if (!converted) {
        throw CaptureError{QStringLiteral("无法初始化 H.264 录制")};
    }
    converted->format = AV_PIX_FMT_YUV420P;
    converted->width = size_.width();
    converted->height = size_.height();
    if (av_frame_get_buffer(converted, 0) < 0) {
        throw CaptureError{QStringLiteral("无法初始化 H.264 录制")};
    }

    // Built before the header is written, because an MP4 file takes no new streams after that. The
    // callback holds a plain `this`, as the recording owns the track.
    audio = std::make_unique<RecordingAudioTrack>(format, started,
                                                  [this](AVPacket* packet) { return mux(packet); });

    // Fragments at every key picture and at least every half second; each packet reaches the file
    // at once, so a killed process loses at most the fragment being gathered.
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    av_dict_set(&options, "frag_duration", "500000", 0);
    format->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    code = avformat_write_header(format, &options);
    av_dict_free(&options);
    if (code < 0) {
        throw CaptureError{code == AVERROR_UNKNOWN ? QStringLiteral("无法开始录制")
                                                   : describe(code)};
    }
    writing = true;
}

// Freed pointers become null, so a second call, such as the destructor's after `complete`, does
// nothing. The audio track was built on `format` and therefore goes before it.
void PreviewRecording::release() {
    av_packet_free(&heldVideo);
    av_frame_free(&converted);
    avcodec_free_context(&video);
    audio.reset();
    scalers.reset();
    if (format) {
        avio_closep(&format->pb);
        avformat_free_context(format);
        format = nullptr;
    }
}

PreviewRecording::Stats PreviewRecording::stats() const {
    const std::lock_guard guard(statsLock);
    return counted;
}

std::optional<std::int64_t> PreviewRecording::admit(std::uint64_t time) {
    // A picture refused here is not counted as dropped, and it leaves `lastSubmission` alone, so
    // the next one is measured from the last admitted picture.
    if ((lastSubmission != 0 && time - lastSubmission < throttle)) {
        return std::nullopt;
    }
    // The slot taken here is given back in `finishPicture`, so each admitted picture has to get
    // there.
    if (!capacity.try_acquire()) {
        count([](Stats& stats) { stats.droppedPictures += 1; });
        return std::nullopt;
    }
    lastSubmission = time;
    // Nanoseconds to microseconds: 2,500,000,000 ns after the start gives 2,500,000. A time before
    // the start turns negative through the cast instead of becoming huge.
    return static_cast<std::int64_t>(time - started) / 1000;
}

void PreviewRecording::submit(Picture image, std::uint64_t time) {
    const auto pts = admit(time);
    if (!pts) {
        return;
    }
    renderQueue->post([self = shared_from_this(), image = std::move(image), pts = *pts] {
        // `image()` runs here on the render queue, while the worker's task is being built, so one
        // picture can render while an earlier one is encoded.
        self->worker->post([self, picture = image(), pts]() mutable {
            self->finishPicture(self->writePicture(std::move(picture), pts));
        });
    });
}

void PreviewRecording::submit(PlainFrame frame, std::uint64_t time) {
    const auto pts = admit(time);
    if (!pts) {
        return;
    }
    // Behind the composed pictures still rendering, so that the pictures stay in order when the
    // view changes.
    renderQueue->post([self = shared_from_this(), frame = std::move(frame), pts = *pts] {
        self->worker->post(
            [self, frame, pts] { self->finishPicture(self->writeFrame(frame, pts)); });
    });
}

void PreviewRecording::submitAudio(GlassesAudioPacket packet) {
    // Sound received before the recording began has no place on its time line.
    if (packet.received < started) {
        return;
    }
    // Audio has its own slots, so a backlog of pictures does not use them up.
    if (!audioCapacity.try_acquire()) {
        count([](Stats& stats) { stats.droppedAudio += 1; });
        return;
    }
    worker->post([self = shared_from_this(), packet = std::move(packet)] {
        self->writeAudio(packet);
        self->audioCapacity.release();
    });
}

void PreviewRecording::writeAudio(const GlassesAudioPacket& packet) {
    // `writing` must be tested first: after `release` the track is null. Packets that arrive then
    // are ignored without being counted.
    if (writing && !audio->write(packet)) {
        count([](Stats& stats) { stats.droppedAudio += 1; });
    }
}

// Gives a picture its file time, or none if it would not come after the last one. If the first
// arrives at 40,000 µs and the second at 73,000, they get 0 and 73,000: the first stays up longer
// and later pictures keep their real times.
std::optional<std::int64_t> PreviewRecording::nextTime(std::int64_t pts) {
    // The first picture opens the file's time line.
    const std::int64_t time = wroteFrame ? pts : 0;
    // The encoder may still hold the last picture; then a fresh buffer is taken.
    if (time <= lastPTS || av_frame_make_writable(converted) < 0) {
        return std::nullopt;
    }
    return time;
}

std::optional<PreviewRecording::Written> PreviewRecording::writePicture(QImage picture,
                                                                        std::int64_t pts) {
    if (!writing) {
        return std::nullopt;
    }
    const std::uint64_t begin = Uptime::nanoseconds();
    // A picture of another size is dropped rather than scaled.
    const auto time = picture.size() == size_ ? nextTime(pts) : std::nullopt;
    SwsContext* scaler =
        time ? scalers->get({AV_PIX_FMT_RGBA, size_, true, AV_PIX_FMT_YUV420P, size_}) : nullptr;
    if (!scaler) {
        count([](Stats& stats) { stats.droppedPictures += 1; });
        return std::nullopt;
    }
    // The scaler was requested for RGBA bytes, so any other layout must be converted before its
    // pointer and stride are read.
    if (picture.format() != QImage::Format_RGBA8888) {
        picture.convertTo(QImage::Format_RGBA8888);
    }
    const std::uint8_t* source[1] = {picture.constBits()};
    const int stride[1] = {static_cast<int>(picture.bytesPerLine())};
    sws_scale(scaler, source, stride, 0, size_.height(), converted->data, converted->linesize);
    return encodePicture(*time, begin, false);
}

std::optional<PreviewRecording::Written> PreviewRecording::writeFrame(const PlainFrame& frame,
                                                                      std::int64_t pts) {
    if (!writing) {
        return std::nullopt;
    }
    const std::uint64_t begin = Uptime::nanoseconds();
    const AVFrame* source = frame.image.get();
    // A hardware frame comes down to memory first, as the renderer takes it.
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> downloaded(nullptr,
                                                            [](AVFrame* f) { av_frame_free(&f); });
    // `downloaded` owns the copy in memory and has to live until the scaling is done, since
    // `source` points to it.
    if (source->hw_frames_ctx != nullptr) {
        downloaded.reset(av_frame_alloc());
        if (!downloaded || av_hwframe_transfer_data(downloaded.get(), source, 0) < 0) {
            count([](Stats& stats) { stats.droppedPictures += 1; });
            return std::nullopt;
        }
        source = downloaded.get();
    }
    auto format = static_cast<AVPixelFormat>(source->format);
    const bool full = source->color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P;
    // The same planes as 4:2:0 video; its full range is set on the context instead.
    if (format == AV_PIX_FMT_YUVJ420P) {
        format = AV_PIX_FMT_YUV420P;
    }
    const QRect& place = frame.placement;
    const auto time = nextTime(pts);
    SwsContext* scaler = time ? scalers->get({format, QSize(source->width, source->height), full,
                                              AV_PIX_FMT_YUV420P, place.size()})
                              : nullptr;
    if (!scaler) {
        count([](Stats& stats) { stats.droppedPictures += 1; });
        return std::nullopt;
    }
    // `converted` is reused, so without the fill the area around a smaller frame would keep what
    // an earlier picture left there.
    if (place.size() != size_) {
        // Black bands around the frame, in video range.
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane == 0 ? size_.height() : size_.height() / 2;
            std::memset(converted->data[plane], plane == 0 ? 16 : 128,
                        static_cast<std::size_t>(converted->linesize[plane]) * rows);
        }
    }
    std::uint8_t* target[3];
    for (int plane = 0; plane < 3; ++plane) {
        const int shift = plane == 0 ? 0 : 1;
        // Chroma planes have half the resolution: a placement at x 240, y 180 starts at column
        // 120, row 90 there. Nothing is lost in the shift because `PlainFrame::of` admits only
        // even coordinates.
        target[plane] = converted->data[plane] +
                        std::ptrdiff_t(place.y() >> shift) * converted->linesize[plane] +
                        (place.x() >> shift);
    }
    sws_scale(scaler, source->data, source->linesize, 0, source->height, target,
              converted->linesize);
    return encodePicture(*time, begin, true);
}

PreviewRecording::Written PreviewRecording::encodePicture(std::int64_t time, std::uint64_t begin,
                                                          bool plain) {
    // Both durations count from `begin`, so the second one returned includes the conversion.
    const std::uint64_t convert = Uptime::nanoseconds() - begin;
    converted->pts = time;
    // Set before encoding, so a time is used up even if the encoder refuses the picture.
    wroteFrame = true;
    lastPTS = time;
    encodeVideo(converted);
    return {plain, convert, Uptime::nanoseconds() - begin};
}

void PreviewRecording::finishPicture(const std::optional<Written>& written) {
    // Comes before the check because a dropped picture held a slot as well; kept slots would add
    // up until `admit` refused everything.
    capacity.release();
    if (!written) {
        return;
    }
    count([&](Stats& stats) {
        stats.writtenPictures += 1;
        stats.plainPictures += written->plain ? 1 : 0;
        stats.convertNanoseconds += written->convert;
        stats.encodeNanoseconds += written->encode;
    });
}

// A null frame starts the encoder's drain, as `complete` needs. One call can yield no packet or
// several, and a write error clears `writing` and ends the loop.
void PreviewRecording::encodeVideo(AVFrame* frame) {
    if (avcodec_send_frame(video, frame) < 0) {
        return;
    }
    AVPacket* packet = av_packet_alloc();
    while (writing && avcodec_receive_packet(video, packet) == 0) {
        writeVideoPacket(packet);
    }
    av_packet_free(&packet);
}

// Holds each picture back by one so that its duration is the real distance to the next.
void PreviewRecording::writeVideoPacket(AVPacket* packet) {
    if (heldVideo) {
        // Must come before `muxVideo`, which converts the held packet's times in place. Held at 0
        // with the next at 73,000, the packet lasts 73,000 µs.
        heldVideo->duration = packet->pts - heldVideo->pts;
        muxVideo(heldVideo);
        av_packet_unref(heldVideo);
    } else {
        heldVideo = av_packet_alloc();
    }
    av_packet_move_ref(heldVideo, packet);
}

void PreviewRecording::muxVideo(AVPacket* packet) {
    // The muxer may pick another time base for the stream when it writes the header.
    av_packet_rescale_ts(packet, video->time_base, videoStream->time_base);
    packet->stream_index = videoStream->index;
    mux(packet);
}

bool PreviewRecording::mux(AVPacket* packet) {
    int code = av_write_frame(format, packet);
    // A failed disk write can show only in the I/O context while the muxer still reports success.
    if (code >= 0 && format->pb->error < 0) {
        code = format->pb->error;
    }
    if (code < 0) {
        fail(code);
    }
    return writing;
}

// Keeps and reports the first error only. The file and the encoder stay until `finish` discards
// them or the destructor frees them.
void PreviewRecording::fail(int code) {
    if (!writing) {
        return;
    }
    writing = false;
    writerError = describe(code);
    if (failed) {
        failed();
    }
}

void PreviewRecording::finish(Completion completion) {
    // Taken at the call, so the time spent waiting behind queued pictures does not lengthen the
    // recording.
    const std::int64_t end = static_cast<std::int64_t>(Uptime::nanoseconds() - started) / 1000;
    // Behind every picture still rendering, then behind everything on the worker.
    renderQueue->post([self = shared_from_this(), end,
                       completion = std::move(completion)]() mutable {
        // Fetched before `self` moves into the next task. Moving it leaves no reference on the
        // render queue.
        SerialQueue& worker = *self->worker;
        worker.post([self = std::move(self), end, completion = std::move(completion)]() mutable {
            if (self->wroteFrame && self->writing) {
                self->complete(end, completion);
            } else {
                self->discard(self->writerError.isEmpty() ? QStringLiteral("还没有可保存的画面")
                                                          : self->writerError,
                              completion);
            }
            // The last reference may be this one: a queue cannot end itself, so it is let go on
            // the main queue.
            SerialQueue::main().post([self = std::move(self)] {});
        });
    });
}

void PreviewRecording::complete(std::int64_t end, const Completion& completion) {
    // Leaves the last picture at least one interval: with it at 2,000,000 and the end at
    // 2,010,000, the session ends at 2,033,333.
    const std::int64_t sessionEnd = std::max(end, lastPTS + pictureInterval);
    // Drains the encoder first; what is held afterwards is the last picture, and it lasts until
    // the session's end.
    encodeVideo(nullptr);
    if (heldVideo && writing) {
        heldVideo->duration = sessionEnd - heldVideo->pts;
        muxVideo(heldVideo);
    }
    if (writing) {
        audio->finish(sessionEnd);
    }
    // Each step checks again, because a failure in the one before clears `writing`.
    if (writing) {
        const int code = av_write_trailer(format);
        if (code < 0) {
            fail(code);
        }
    }
    if (writing) {
        // Closing writes out buffered data, so a full disk may show only here; success must not be
        // reported earlier.
        const int code = avio_closep(&format->pb);
        if (code < 0) {
            fail(code);
        }
    }
    if (!writing) {
        discard(writerError.isEmpty() ? QStringLiteral("无法保存录制文件") : writerError,
                completion);
        return;
    }
    writing = false;
    // Read before `release` destroys the track.
    const bool audible = audio->audible();
    release();
    completion(Saved{url, audible});
}

void PreviewRecording::discard(const QString& error, const Completion& completion) {
    writing = false;
    // Closes the file before removing it, since some platforms do not delete an open file.
    release();
    QFile::remove(url);
    completion(CaptureError{error});
}
