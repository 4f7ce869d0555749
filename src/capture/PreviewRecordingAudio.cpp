// The recording's sound: the glasses' PCM placed on the file's time line, resampled to planar
// float and encoded as AAC. Worker only.
#include "capture/PreviewRecording.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

namespace {

constexpr int bytesPerFrame = 4; // two signed 16-bit samples
// Magnitudes up to this count as silence (the glasses' idle noise floor).
constexpr int silenceLimit = 128;

} // namespace

void PreviewRecording::writeAudio(const GlassesAudioPacket& packet) {
    if (!writing) {
        return;
    }
    const int frames = static_cast<int>(packet.pcm.size() / bytesPerFrame);
    if (frames == 0) {
        return;
    }
    const std::int64_t duration = std::int64_t{frames} * 1'000'000 / sampleRate;
    const std::int64_t arrival = static_cast<std::int64_t>(packet.received - started) / 1000;
    std::int64_t offset = 0;
    if (!audioOrigin) {
        // Its first sample was captured one packet's duration before it arrived.
        audioOrigin = AudioOrigin{packet.sourceTime, std::max<std::int64_t>(0, arrival - duration)};
    } else if (packet.sourceTime < audioOrigin->source) {
        return;
    } else {
        offset = static_cast<std::int64_t>(packet.sourceTime - audioOrigin->source);
    }
    // The glasses' clock from the first packet's place on, never overlapping the previous packet;
    // gaps become silence.
    const std::int64_t pts = std::max(audioEnd, toSamples(audioOrigin->clip + offset));
    pushSilence(pts - audioEnd);
    const std::uint8_t* input[1] = {reinterpret_cast<const std::uint8_t*>(packet.pcm.constData())};
    AVFrame* planar = av_frame_alloc();
    planar->format = AV_SAMPLE_FMT_FLTP;
    planar->nb_samples = frames;
    av_channel_layout_copy(&planar->ch_layout, &audio->ch_layout);
    if (av_frame_get_buffer(planar, 0) < 0 ||
        swr_convert(resampler, planar->data, frames, input, frames) != frames ||
        av_audio_fifo_write(fifo, reinterpret_cast<void**>(planar->data), frames) != frames) {
        av_frame_free(&planar);
        droppedAudio += 1;
        return;
    }
    av_frame_free(&planar);
    audioEnd = pts + frames;
    if (!audible) {
        const auto* sample = reinterpret_cast<const std::int16_t*>(packet.pcm.constData());
        audible = std::any_of(sample, sample + std::int64_t{frames} * 2, [](std::int16_t value) {
            return std::abs(int{value}) > silenceLimit;
        });
    }
    encodeAudio(false, audioEnd);
}

void PreviewRecording::pushSilence(std::int64_t count) {
    float zeros[1024] = {};
    void* planes[2] = {zeros, zeros};
    while (count > 0 && writing) {
        const int chunk = static_cast<int>(std::min<std::int64_t>(count, 1024));
        av_audio_fifo_write(fifo, planes, chunk);
        audioEnd += chunk;
        count -= chunk;
        encodeAudio(false, audioEnd);
    }
}

// Encodes whole AAC frames up to sample `until`; the final call also encodes the remainder.
void PreviewRecording::encodeAudio(bool final, std::int64_t until) {
    const int frameSize = audio->frame_size;
    AVPacket* packet = av_packet_alloc();
    while (writing) {
        const std::int64_t available =
            std::min<std::int64_t>(av_audio_fifo_size(fifo), until - audioEncoded);
        if (available <= 0 || (available < frameSize && !final)) {
            break;
        }
        AVFrame* frame = av_frame_alloc();
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->nb_samples = frameSize;
        frame->sample_rate = sampleRate;
        av_channel_layout_copy(&frame->ch_layout, &audio->ch_layout);
        if (av_frame_get_buffer(frame, 0) < 0) {
            av_frame_free(&frame);
            break;
        }
        const int count = static_cast<int>(std::min<std::int64_t>(available, frameSize));
        av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), count);
        for (int channel = 0; channel < 2 && count < frameSize; ++channel) {
            std::memset(frame->data[channel] + count * sizeof(float), 0,
                        (frameSize - count) * sizeof(float));
        }
        frame->pts = audioEncoded;
        audioEncoded += count;
        const int sent = avcodec_send_frame(audio, frame);
        av_frame_free(&frame);
        while (sent == 0 && writing && avcodec_receive_packet(audio, packet) == 0) {
            writePacket(packet, audio, audioStream);
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
}
