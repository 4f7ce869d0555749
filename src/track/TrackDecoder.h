#pragma once

#include "media/TrackFrame.h"
#include "platform/SerialQueue.h"
#include "track/ScrcpyVideoSource.h"
#include "track/TrackError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore>

struct AVCodecContext;
struct AVPacket;

// H.264 decoding for one track with FFmpeg: a decoder opened from the stream's parameter sets,
// through a hardware device where the machine has one, fed from the track's worker and run on
// a thread of its own. At most `slotCount` frames are inside the decoder, each from its
// submission until its picture comes out or the decoder shows it dropped it; a frame that finds
// no free slot within `slotDeadline` ends the track. A decoder that falls behind (packets waiting
// for it) skips the loop filter of predicted pictures until it has caught up, rather than let
// the wait grow: key frames are always filtered, so any blocking it leaves ends at the next one.
class TrackDecoder {
public:
    static constexpr int slotCount = 5;
    static constexpr std::chrono::milliseconds slotDeadline{300};
    static constexpr int maximumDecodeErrors = 5;
    // FFmpeg's AVERROR_INVALIDDATA ("Invalid data found when processing input").
    static const int invalidData;

    struct Handlers {
        // Each decoded picture, on the decoder's thread.
        std::function<void(TrackFrame)> reportFrame;
        // Information lines, from the caller's thread or the decoder's thread.
        std::function<void(QString)> reportInfo;
        // The decoder refused too many frames in a row; on the decoder's thread.
        std::function<void(TrackError)> reportError;
    };

    TrackDecoder(ScrcpyVideoSource source, bool hasPoseFeed, bool diagnostics, Handlers handlers);
    ~TrackDecoder();
    TrackDecoder(const TrackDecoder&) = delete;
    TrackDecoder& operator=(const TrackDecoder&) = delete;

    // Decodes one frame packet (Annex-B payload, read during the call only, the packet's
    // stampAndFlags, the optional camera exposure time, the arrival time). Frames before both
    // parameter sets are dropped. Throws TrackError.
    void decode(QByteArrayView payload, std::uint64_t flags, std::optional<std::int64_t> exposure,
                std::uint64_t arrival);

    // Waits for the frames inside the decoder, then closes it. After a size change the next
    // decoder needs new parameter sets.
    void teardown(bool forgetParameterSets);

private:
    struct Submission {
        std::int64_t sequence;
        std::int64_t pts;
        std::uint64_t submitted;
        std::uint64_t arrival;
        std::optional<std::int64_t> exposure;
    };
    struct ContextDeleter {
        void operator()(AVCodecContext* context) const;
    };

    void setupDecoder();
    // Decoder thread: the submission of one packet and the pictures it releases.
    void submit(const std::shared_ptr<AVPacket>& packet, Submission submission);
    void drain();

    ScrcpyVideoSource source;
    bool hasPoseFeed;
    bool diagnostics;
    Handlers handlers;
    std::optional<QByteArray> sps;
    std::optional<QByteArray> pps;
    std::optional<QByteArray> format;
    std::unique_ptr<AVCodecContext, ContextDeleter> decoder;
    int hardwareFormat = -1;
    // Set on the decoder thread when a hardware picture could not be downloaded.
    std::atomic<bool> softwareOnly{false};
    std::counting_semaphore<slotCount> decodeSlots{slotCount};
    std::int64_t nextSequence = 0;
    // Packets handed to the decoder thread and not yet sent to the decoder.
    std::atomic<int> waiting{0};
    // Decoder thread only.
    int decodeErrors = 0;
    bool behind = false;
    std::deque<Submission> inFlight;
    // Last member: its thread ends before anything it uses goes away.
    SerialQueue output;
};
