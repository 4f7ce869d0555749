#pragma once

#include "media/GlassesAudioPacket.h"

#include <cstdint>
#include <functional>
#include <optional>

struct AVAudioFifo;
struct AVCodecContext;
struct AVFormatContext;
struct AVPacket;
struct AVStream;
struct SwrContext;

// The recording's sound: the glasses' PCM placed on the file's time line, resampled to planar
// float and encoded as AAC into the file's second stream. Owned and driven by the recording's
// worker; nothing here is thread-safe.
class RecordingAudioTrack {
public:
    // Writes one packet, already in the stream's time base, into the file; false once writing has
    // broken down, and then the track hands over nothing more.
    using Sink = std::function<bool(AVPacket*)>;

    static constexpr int sampleRate = 48'000;
    static std::int64_t toSamples(std::int64_t us);

    // Adds the AAC stream to `format`; `started` (uptime ns) is the file's time zero. Throws
    // CaptureError.
    RecordingAudioTrack(AVFormatContext* format, std::uint64_t started, Sink sink);
    ~RecordingAudioTrack();
    RecordingAudioTrack(const RecordingAudioTrack&) = delete;
    RecordingAudioTrack& operator=(const RecordingAudioTrack&) = delete;

    // Places the packet after the sound before it and encodes the whole AAC frames it completes.
    // False when the packet could not be converted and is lost; empty packets and packets from
    // before the first one are skipped.
    bool write(const GlassesAudioPacket& packet);
    // Encodes the rest, cut off at `end` (µs on the file's time line), and drains the encoder.
    void finish(std::int64_t end);

    // Whether any packet rose above the glasses' idle noise floor.
    bool audible() const { return audible_; }

private:
    struct Origin {
        std::uint64_t source = 0;
        std::int64_t clip = 0; // µs
    };

    void open(AVFormatContext* format);
    void release();
    void pushSilence(std::int64_t samples);
    void encode(bool final, std::int64_t until);
    void send(AVPacket* packet);

    const std::uint64_t started;
    const Sink sink;
    AVCodecContext* encoder = nullptr;
    AVStream* stream = nullptr; // owned by the file
    SwrContext* resampler = nullptr;
    AVAudioFifo* fifo = nullptr;
    // False once the sink refused a packet.
    bool writing = true;
    std::optional<Origin> origin;
    std::int64_t end = 0;     // samples: end of the placed audio
    std::int64_t encoded = 0; // samples handed to the encoder
    bool audible_ = false;
};
