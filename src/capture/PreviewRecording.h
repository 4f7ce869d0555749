#pragma once

#include "capture/CaptureError.h"
#include "capture/PlainFrame.h"
#include "capture/RecordingAudioTrack.h"
#include "capture/ScalerCache.h"
#include "media/GlassesAudioPacket.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <variant>

class SerialQueue;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

// One MP4 file of the preview's pictures (H.264) and the glasses' sound (AAC), written with
// FFmpeg on the recording's own queue. The feeding calls never wait: when the queue falls behind,
// pictures and packets are dropped. The file is fragmented (a fragment every half second at the
// latest), so a killed app leaves a file that plays up to its last fragment; `finish` completes it.
//
// Data path: main tick → submit (throttle, 2 in flight) → render queue: render a composed picture
// (a plain frame passes through untouched, keeping the order) → worker: swscale into the
// encoder's format, x264, mux; audio routing → submitAudio (24 in flight) → worker: place on the
// time line, AAC, mux.
class PreviewRecording : public std::enable_shared_from_this<PreviewRecording> {
    struct Passkey {};

public:
    // A composed picture, rendered on the recording's queue at the recording's size.
    using Picture = std::function<QImage()>;
    struct Saved {
        QString url;
        bool audible = false;
    };
    using Completion = std::function<void(std::variant<Saved, CaptureError>)>;
    // What was lost; any thread.
    struct Stats {
        int writtenPictures = 0;
        int droppedPictures = 0;
        int droppedAudio = 0;
        // Written pictures taken straight from the decoded frame, with no render.
        int plainPictures = 0;
        std::uint64_t encodeNanoseconds = 0;
        // The part of it spent bringing pictures into the encoder's format.
        std::uint64_t convertNanoseconds = 0;
    };

    // Creates the file and starts writing; throws CaptureError. The video's YUV uses `matrix`
    // (the glasses stream's, PlainFrame::matrixOf), so that their frames go in unconverted.
    // `failed` runs once on the recording's queue when writing breaks down (a full disk);
    // `finish` then reports the error.
    static std::shared_ptr<PreviewRecording>
    create(const QString& url, QSize size, AVColorSpace matrix, std::function<void()> failed = {});
    PreviewRecording(Passkey, const QString& url, QSize size, AVColorSpace matrix,
                     std::function<void()> failed);
    ~PreviewRecording();
    PreviewRecording(const PreviewRecording&) = delete;
    PreviewRecording& operator=(const PreviewRecording&) = delete;

    // The video bit rate for a picture size: 8 bits a pixel a second, within 2 and 18 Mbit/s.
    static std::int64_t bitRate(QSize size);

    // Main thread (or one feeding thread); `time` is the current uptime in nanoseconds.
    void submit(Picture image, std::uint64_t time);
    // A picture that is the decoded frame itself, scaled into place on the worker.
    void submit(PlainFrame frame, std::uint64_t time);
    void submitAudio(GlassesAudioPacket packet);
    // `completion` runs exactly once on the recording's queue, never on the main thread.
    void finish(Completion completion);

    QSize size() const { return size_; }
    AVColorSpace matrix() const { return matrix_; }
    Stats stats() const;

private:
    void open();
    // Whether a picture at `time` (uptime ns) is taken; then its presentation time (µs).
    std::optional<std::int64_t> admit(std::uint64_t time);
    // What writing one picture took, counted once its room in flight is free again, so that a
    // reader who sees it written may hand over the next one.
    struct Written {
        bool plain = false;
        std::uint64_t convert = 0;
        std::uint64_t encode = 0;
    };
    // Each none when the picture was not written.
    std::optional<Written> writePicture(QImage picture, std::int64_t pts);
    std::optional<Written> writeFrame(const PlainFrame& frame, std::int64_t pts);
    // Frees the picture's room in flight, then counts it.
    void finishPicture(const std::optional<Written>& written);
    // The file's time of a picture at `pts`, if it goes after the last one.
    std::optional<std::int64_t> nextTime(std::int64_t pts);
    // `converted`, filled, into the encoder; `begin` is when work on the picture began, `plain`
    // whether it was the decoded frame itself.
    Written encodePicture(std::int64_t time, std::uint64_t begin, bool plain);
    void encodeVideo(AVFrame* frame);
    void writeVideoPacket(AVPacket* packet);
    void writeAudio(const GlassesAudioPacket& packet);
    // An encoder's packet into the video stream's time base, then into the file.
    void muxVideo(AVPacket* packet);
    // Writes a packet already in its stream's time base; whether writing still goes on.
    bool mux(AVPacket* packet);
    void fail(int code);
    void complete(std::int64_t end, const Completion& completion);
    void discard(const QString& error, const Completion& completion);
    void release();

    const QString url;
    const QSize size_;
    const AVColorSpace matrix_;
    const std::uint64_t started;
    std::function<void()> failed;
    // Pictures are rendered here while the worker encodes the one before; every submission and
    // `finish` pass through it in order.
    std::unique_ptr<SerialQueue> renderQueue;
    std::unique_ptr<SerialQueue> worker;
    std::counting_semaphore<2> capacity{2};
    std::counting_semaphore<24> audioCapacity{24};
    // Main thread only.
    std::uint64_t lastSubmission = 0;

    // Worker only (set up in `create` before the first post).
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVStream* videoStream = nullptr;
    // Freed with the recording's other FFmpeg state when it ends.
    std::unique_ptr<ScalerCache> scalers;
    // The file's second stream.
    std::unique_ptr<RecordingAudioTrack> audio;
    // The picture in the encoder's format, reused for every picture.
    AVFrame* converted = nullptr;
    // The last encoded picture, held back until the next one gives its duration.
    AVPacket* heldVideo = nullptr;
    bool writing = false;
    QString writerError;
    bool wroteFrame = false;
    std::int64_t lastPTS = -1; // µs

    // The counters change together under the lock, so that a reading is one moment's (no picture
    // counted as plain and not yet as written).
    template <typename Change> void count(Change change) {
        const std::lock_guard guard(statsLock);
        change(counted);
    }
    mutable std::mutex statsLock;
    Stats counted;
};
