/*
 * Places interleaved 16-bit PCM packets on the file's time line and turns them into AAC packets
 * for a sink. Samples go from `write` through the resampler into a FIFO, with `pushSilence`
 * filling gaps, and `encode` takes them out frame by frame for `send`. Two sample counters tie
 * this together: `end` is how far the time line has been filled, `encoded` how far it has gone
 * into the encoder. Once the sink returns false, `writing` stops the encoding loops. `finish`
 * comes last, because it drains the encoder.
 */
#include "capture/RecordingAudioTrack.h"

#include "capture/CaptureError.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

namespace {

constexpr int bytesPerFrame = 4; // two signed 16-bit samples
// Magnitudes up to this count as silence (the glasses' idle noise floor).
constexpr int silenceLimit = 128;

} // namespace

// Rounds to the nearest sample; at 48 kHz, 20,000 µs become 960 samples.
std::int64_t RecordingAudioTrack::toSamples(std::int64_t us) {
    return av_rescale(us, sampleRate, 1'000'000);
}

RecordingAudioTrack::RecordingAudioTrack(AVFormatContext* format, std::uint64_t started, Sink sink)
    : started(started), sink(std::move(sink)) {
    try {
        open(format);
    } catch (const CaptureError&) {
        // A throwing constructor gets no destructor call, so what `open` had already allocated is
        // freed here.
        release();
        throw;
    }
}

RecordingAudioTrack::~RecordingAudioTrack() {
    release();
}

void RecordingAudioTrack::open(AVFormatContext* format) {
    // The glasses' PCM: 48 kHz, interleaved signed 16-bit stereo; AAC wants planar float.
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_FLTP, sampleRate, &stereo,
                            AV_SAMPLE_FMT_S16, sampleRate, 0, nullptr) < 0 ||
        swr_init(resampler) < 0) {
        throw CaptureError{QStringLiteral("无法初始化录音格式")};
    }
    // 4096 is just the starting size; the FIFO grows when a write needs more room.
    fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, 4096);
    const AVCodec* aac = avcodec_find_encoder_by_name("aac");
    encoder = aac ? avcodec_alloc_context3(aac) : nullptr;
    // A missing FIFO, codec or context also ends as a null stream, so one check covers them all.
    stream = encoder && fifo ? avformat_new_stream(format, nullptr) : nullptr;
    if (!stream) {
        throw CaptureError{QStringLiteral("无法初始化 AAC 录音")};
    }
    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder->sample_rate = sampleRate;
    av_channel_layout_copy(&encoder->ch_layout, &stereo);
    encoder->bit_rate = 128'000;
    encoder->time_base = {1, sampleRate};
    // Must be set before the encoder opens: it puts the codec's setup data into `extradata`, which
    // is then copied to the stream for the file header.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) {
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (avcodec_open2(encoder, aac, nullptr) < 0 ||
        avcodec_parameters_from_context(stream->codecpar, encoder) < 0) {
        throw CaptureError{QStringLiteral("无法初始化 AAC 录音")};
    }
    stream->time_base = {1, sampleRate};
}

// Also works on a half-opened track, since the FFmpeg free calls accept null. The stream belongs
// to the format context and is merely forgotten.
void RecordingAudioTrack::release() {
    avcodec_free_context(&encoder);
    swr_free(&resampler);
    if (fifo) {
        av_audio_fifo_free(fifo);
        fifo = nullptr;
    }
    stream = nullptr;
}

// False means the packet was lost in conversion; one that is empty, precedes the origin or comes
// after writing stopped is skipped and returns true.
bool RecordingAudioTrack::write(const GlassesAudioPacket& packet) {
    const int frames = static_cast<int>(packet.pcm.size() / bytesPerFrame);
    if (!writing || frames == 0) {
        return true;
    }
    const std::int64_t duration = std::int64_t{frames} * 1'000'000 / sampleRate;
    // Nanoseconds to microseconds. A packet received before `started` gives a negative value,
    // which the clamp below turns into 0.
    const std::int64_t arrival = static_cast<std::int64_t>(packet.received - started) / 1000;
    std::int64_t offset = 0;
    if (!origin) {
        // Its first sample was captured one packet's duration before it arrived.
        origin = Origin{packet.sourceTime, std::max<std::int64_t>(0, arrival - duration)};
    } else if (packet.sourceTime < origin->source) {
        return true;
    } else {
        offset = static_cast<std::int64_t>(packet.sourceTime - origin->source);
    }
    // The glasses' clock from the first packet's place on, never overlapping the previous packet;
    // gaps become silence.
    const std::int64_t pts = std::max(end, toSamples(origin->clip + offset));
    // With `end` at 0, a first packet of 960 frames arriving at 50,000 µs starts at 30,000 µs, so
    // 1440 silent samples go in first and `end` becomes 2400. The silence must enter the FIFO
    // before the packet, as position there is the only record of time.
    pushSilence(pts - end);
    const std::uint8_t* input[1] = {reinterpret_cast<const std::uint8_t*>(packet.pcm.constData())};
    AVFrame* planar = av_frame_alloc();
    planar->format = AV_SAMPLE_FMT_FLTP;
    planar->nb_samples = frames;
    av_channel_layout_copy(&planar->ch_layout, &encoder->ch_layout);
    if (av_frame_get_buffer(planar, 0) < 0 ||
        swr_convert(resampler, planar->data, frames, input, frames) != frames ||
        av_audio_fifo_write(fifo, reinterpret_cast<void**>(planar->data), frames) != frames) {
        av_frame_free(&planar);
        return false;
    }
    av_frame_free(&planar);
    // Moved only on success, so a lost packet's span is filled with silence by the next one.
    end = pts + frames;
    if (!audible_) {
        const auto* sample = reinterpret_cast<const std::int16_t*>(packet.pcm.constData());
        audible_ = std::any_of(sample, sample + std::int64_t{frames} * 2, [](std::int16_t value) {
            return std::abs(int{value}) > silenceLimit;
        });
    }
    encode(false, end);
    return true;
}

// Both channels can share one zero buffer because the FIFO only copies from it. Encoding after
// each chunk keeps a long gap from piling up in the FIFO.
void RecordingAudioTrack::pushSilence(std::int64_t count) {
    float zeros[1024] = {};
    void* planes[2] = {zeros, zeros};
    while (count > 0 && writing) {
        const int chunk = static_cast<int>(std::min<std::int64_t>(count, 1024));
        av_audio_fifo_write(fifo, planes, chunk);
        end += chunk;
        count -= chunk;
        encode(false, end);
    }
}

void RecordingAudioTrack::finish(std::int64_t until) {
    // Sound past the end of the session is cut off.
    encode(true, std::min(end, toSamples(until)));
    // The null frame makes the encoder hand out packets it still holds; it accepts no more sound
    // afterwards.
    if (writing && encoded > 0 && avcodec_send_frame(encoder, nullptr) == 0) {
        AVPacket* packet = av_packet_alloc();
        while (writing && avcodec_receive_packet(encoder, packet) == 0) {
            send(packet);
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
}

// Encodes whole AAC frames up to sample `until`; the final call also encodes the remainder.
void RecordingAudioTrack::encode(bool final, std::int64_t until) {
    const int frameSize = encoder->frame_size;
    AVPacket* packet = av_packet_alloc();
    while (writing) {
        // With 2500 samples left and frames of 1024, the final call encodes 1024, 1024 and 452,
        // the last padded with 572 zeros.
        const std::int64_t available =
            std::min<std::int64_t>(av_audio_fifo_size(fifo), until - encoded);
        if (available <= 0 || (available < frameSize && !final)) {
            break;
        }
        AVFrame* frame = av_frame_alloc();
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->nb_samples = frameSize;
        frame->sample_rate = sampleRate;
        av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout);
        if (av_frame_get_buffer(frame, 0) < 0) {
            av_frame_free(&frame);
            break;
        }
        const int count = static_cast<int>(std::min<std::int64_t>(available, frameSize));
        av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), count);
        for (int channel = 0; channel < 2 && count < frameSize; ++channel) {
            // New frame buffers aren't zeroed, so the unused tail would otherwise be encoded as
            // noise.
            std::memset(frame->data[channel] + count * sizeof(float), 0,
                        (frameSize - count) * sizeof(float));
        }
        frame->pts = encoded;
        // Counts real samples without the padding, keeping it comparable with `until`.
        encoded += count;
        const int sent = avcodec_send_frame(encoder, frame);
        av_frame_free(&frame);
        // One frame in may give no packet or several, so everything ready is taken before the next
        // send.
        while (sent == 0 && writing && avcodec_receive_packet(encoder, packet) == 0) {
            send(packet);
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
}

void RecordingAudioTrack::send(AVPacket* packet) {
    // Writing the file header may change the stream's time base from the one requested in `open`.
    av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
    packet->stream_index = stream->index;
    writing = sink(packet);
}
