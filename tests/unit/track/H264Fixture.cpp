/*
 * Encodes a synthetic moving picture with libx264 and returns the packets as byte arrays. One
 * frame buffer is redrawn and sent again for each picture, and the packets are drained after every
 * send and once more after the final flush. The options have to be set before the encoder is
 * opened.
 */
#include "H264Fixture.h"

#include <memory>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

std::vector<QByteArray> encodeH264(int width, int height, int frames, bool loopFilter) {
    av_log_set_level(AV_LOG_ERROR);
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> context(
        avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
    context->width = width;
    context->height = height;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = AVRational{1, 30};
    context->gop_size = 30;
    context->max_b_frames = 0;
    av_opt_set(context->priv_data, "preset", "ultrafast", 0);
    av_opt_set(context->priv_data, "tune", "zerolatency", 0);
    av_opt_set(context->priv_data, "profile", "baseline", 0);
    // The ultrafast preset turns deblocking off, so it is switched back on here; the fixed, high
    // quantizer of 38 makes block edges coarse enough for the filter to change them.
    if (loopFilter) {
        av_opt_set(context->priv_data, "x264-params", "deblock=0,0:qp=38", 0);
    }
    if (avcodec_open2(context.get(), codec, nullptr) != 0) {
        throw std::runtime_error("libx264 did not open");
    }
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(),
                                                       [](AVFrame* f) { av_frame_free(&f); });
    frame->width = width;
    frame->height = height;
    frame->format = AV_PIX_FMT_YUV420P;
    // The buffer is allocated from the size and format set just above.
    av_frame_get_buffer(frame.get(), 0);
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(),
                                                          [](AVPacket* p) { av_packet_free(&p); });
    std::vector<QByteArray> units;
    const auto collect = [&] {
        while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
            // The bytes are copied, so the packet can be released and reused at once.
            units.emplace_back(reinterpret_cast<const char*>(packet->data), packet->size);
            av_packet_unref(packet.get());
        }
    };
    for (int i = 0; i < frames; ++i) {
        // The encoder may still hold a reference to the previous picture; this gives the frame a
        // buffer of its own before drawing.
        av_frame_make_writable(frame.get());
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // A diagonal ramp that moves by 8 per picture: pixel (3, 2) is 5 in picture 0 and
                // 13 in picture 1. Rows are linesize apart, which can exceed the width.
                frame->data[0][y * frame->linesize[0] + x] = uint8_t((x + y + 8 * i) & 0xFF);
            }
        }
        for (int plane = 1; plane < 3; ++plane) {
            for (int y = 0; y < height / 2; ++y) {
                std::fill_n(frame->data[plane] + y * frame->linesize[plane], width / 2, 128);
            }
        }
        frame->pts = i;
        avcodec_send_frame(context.get(), frame.get());
        collect();
    }
    // A null frame starts the flush, after which the encoder takes no more pictures.
    avcodec_send_frame(context.get(), nullptr);
    collect();
    return units;
}
