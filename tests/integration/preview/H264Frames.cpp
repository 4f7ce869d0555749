/*
 * Turns pictures made in memory into real decoder output by running them through libx264 and
 * FFmpeg's H.264 decoder. Both entry points supply a callback that fills one YUV frame; a shared
 * loop encodes it, feeds each packet straight to the decoder and collects what comes out. Encoder
 * and decoder are both flushed at the end, so pictures they still hold are not lost.
 */
#include "H264Frames.h"

#include <functional>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using Codec = std::unique_ptr<AVCodecContext, CodecDeleter>;
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Takes pictures until the decoder returns an error code, which includes the ordinary "needs more
// input" and "end of stream". Each picture gets a frame of its own because it stays in out.
void drain(AVCodecContext* decoder, std::vector<TrackFrame::Image>& out) {
    for (;;) {
        AVFrame* frame = av_frame_alloc();
        if (avcodec_receive_frame(decoder, frame) < 0) {
            av_frame_free(&frame);
            return;
        }
        out.push_back(TrackFrame::adopt(frame));
    }
}

// Encodes `count` pictures, each filled in by `fill` (the picture's index, then the frame to fill
// in), and decodes them again.
std::vector<TrackFrame::Image> encodeAndDecode(int width, int height, int count,
                                               const std::function<void(int, AVFrame&)>& fill) {
    Codec encoder(avcodec_alloc_context3(avcodec_find_encoder_by_name("libx264")));
    encoder->width = width;
    encoder->height = height;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->time_base = {1, 30};
    // Without B-frames the packets leave in display order, so the pictures come back in the order
    // they were filled.
    encoder->max_b_frames = 0;
    av_opt_set(encoder->priv_data, "preset", "ultrafast", 0);
    av_opt_set(encoder->priv_data, "tune", "zerolatency", 0);
    Codec decoder(avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264)));
    std::vector<TrackFrame::Image> out;
    // An empty result tells the caller that a codec could not be opened.
    if (avcodec_open2(encoder.get(), encoder->codec, nullptr) < 0 ||
        avcodec_open2(decoder.get(), decoder->codec, nullptr) < 0) {
        return out;
    }
    std::unique_ptr<AVFrame, FrameDeleter> picture(av_frame_alloc());
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = width;
    picture->height = height;
    av_frame_get_buffer(picture.get(), 0);
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    // One turn more than there are pictures: with count 20, turns 0 to 19 send pictures and turn
    // 20 sends null, which makes the encoder release what it still holds.
    for (int i = 0; i <= count; ++i) {
        if (i < count) {
            // The encoder may still refer to the buffer of the last picture; this gives the frame
            // a new one in that case, so fill does not change pixels in use.
            av_frame_make_writable(picture.get());
            fill(i, *picture);
            picture->pts = i;
        }
        avcodec_send_frame(encoder.get(), i < count ? picture.get() : nullptr);
        while (avcodec_receive_packet(encoder.get(), packet.get()) == 0) {
            avcodec_send_packet(decoder.get(), packet.get());
            av_packet_unref(packet.get());
            drain(decoder.get(), out);
        }
    }
    avcodec_send_packet(decoder.get(), nullptr);
    drain(decoder.get(), out);
    return out;
}

} // namespace

std::vector<TrackFrame::Image> decodedH264Frames(int width, int height, int count) {
    return encodeAndDecode(width, height, count, [&](int i, AVFrame& picture) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // The block's right edge moves 4 pixels a picture: at width 64 the first dark
                // column is 16 in picture 0 and 20 in picture 1.
                const bool block =
                    (x - i * 4) % width < width / 4 && y > height / 3 && y < 2 * height / 3;
                picture.data[0][y * picture.linesize[0] + x] = block ? 220 : 24;
            }
        }
        // Chroma planes have half the size each way, and 128 means no colour, so the picture is
        // grey.
        for (int plane = 1; plane < 3; ++plane) {
            for (int y = 0; y < height / 2; ++y) {
                std::fill_n(picture.data[plane] + y * picture.linesize[plane], width / 2, 128);
            }
        }
    });
}

// The pictures must share the first one's size, since scaler and codecs are set up once with it.
std::vector<TrackFrame::Image> decodedH264Pictures(const std::vector<QImage>& pictures) {
    if (pictures.empty()) {
        return {};
    }
    const QSize size = pictures.front().size();
    SwsContext* toYuv =
        sws_getContext(size.width(), size.height(), AV_PIX_FMT_RGBA, size.width(), size.height(),
                       AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    auto out = encodeAndDecode(
        size.width(), size.height(), int(pictures.size()), [&](int i, AVFrame& picture) {
            // RGBA8888 fixes the byte order in memory, which is what AV_PIX_FMT_RGBA expects.
            const QImage rgba = pictures[std::size_t(i)].convertToFormat(QImage::Format_RGBA8888);
            const std::uint8_t* rows[1] = {rgba.constBits()};
            const int pitches[1] = {int(rgba.bytesPerLine())};
            sws_scale(toYuv, rows, pitches, 0, size.height(), picture.data, picture.linesize);
        });
    sws_freeContext(toYuv);
    return out;
}
