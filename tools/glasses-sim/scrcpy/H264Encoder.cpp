/*
 * Turns pictures into H.264 packets, one encoder per picture size. open() sets up the codec, a
 * reusable frame, a packet and the colour converter, and returns either the finished encoder or an
 * error text. encode() then converts each picture into that one frame, sends it and collects what
 * comes out. Since these buffers are shared between calls, calls on one encoder must not overlap.
 */
#include "scrcpy/H264Encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

QString describe(int status) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return QString::fromUtf8(text);
}

} // namespace

H264Encoder::H264Encoder(Key, QSize size) : frameSize(size) {}

H264Encoder::~H264Encoder() {
    // Each of these accepts a null pointer, so an encoder that open() abandoned halfway is
    // released here too.
    sws_freeContext(converter);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
}

std::variant<std::unique_ptr<H264Encoder>, QString> H264Encoder::open(QSize size, int fps,
                                                                      int bitRate) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) {
        return QStringLiteral("libx264 encoder not available");
    }
    // YUV 4:2:0 stores one chroma sample per 2x2 pixels, hence even sides only.
    if (size.width() <= 0 || size.height() <= 0 || size.width() % 2 || size.height() % 2) {
        return QStringLiteral("invalid video size %1x%2").arg(size.width()).arg(size.height());
    }
    auto encoder = std::make_unique<H264Encoder>(Key{}, size);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    // Handing the context over at once lets the error returns below free it through the
    // destructor.
    encoder->context = c;
    c->width = size.width();
    c->height = size.height();
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // Ticks of a microsecond let encode() pass its pts on without rescaling.
    c->time_base = AVRational{1, 1000000};
    c->framerate = AVRational{fps, 1};
    c->gop_size = fps;
    c->keyint_min = fps;
    c->max_b_frames = 0;
    c->bit_rate = bitRate;
    // With the peak rate equal to the average, the buffer holds one second of stream.
    c->rc_max_rate = bitRate;
    c->rc_buffer_size = bitRate;
    c->thread_count = 1;
    // This puts the parameter sets into extradata, which configuration() reads; without it they
    // would travel inside the key frames.
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    av_opt_set(c->priv_data, "profile", "baseline", 0);
    // Warnings and errors only: the encoder's start-up banner is noise on the server's console.
    av_opt_set(c->priv_data, "x264-params", "log=1", 0);
    if (const int status = avcodec_open2(c, codec, nullptr); status < 0) {
        return QStringLiteral("could not open libx264: ") + describe(status);
    }
    encoder->frame = av_frame_alloc();
    encoder->frame->format = AV_PIX_FMT_YUV420P;
    encoder->frame->width = size.width();
    encoder->frame->height = size.height();
    if (const int status = av_frame_get_buffer(encoder->frame, 0); status < 0) {
        return QStringLiteral("could not allocate a frame: ") + describe(status);
    }
    encoder->packet = av_packet_alloc();
    // RGB32 lies in memory as B, G, R and a filler byte on little-endian machines, which matches
    // BGRA.
    encoder->converter =
        sws_getContext(size.width(), size.height(), AV_PIX_FMT_BGRA, size.width(), size.height(),
                       AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
    if (encoder->converter == nullptr) {
        return QStringLiteral("could not set up the colour conversion");
    }
    return encoder;
}

QByteArray H264Encoder::configuration() const {
    return QByteArray(reinterpret_cast<const char*>(context->extradata), context->extradata_size);
}

std::vector<H264Encoder::Packet> H264Encoder::encode(const QImage& picture, qint64 pts) {
    const QImage rgb = picture.format() == QImage::Format_RGB32
                           ? picture
                           : picture.convertToFormat(QImage::Format_RGB32);
    std::vector<Packet> packets;
    // The codec may still hold a reference to the last frame's buffer; making it writable gives a
    // fresh one then. A picture of another size yields no packets.
    if (rgb.size() != frameSize || av_frame_make_writable(frame) < 0) {
        return packets;
    }
    const uint8_t* source[] = {rgb.constBits()};
    const int stride[] = {static_cast<int>(rgb.bytesPerLine())};
    sws_scale(converter, source, stride, 0, frameSize.height(), frame->data, frame->linesize);
    frame->pts = pts;
    if (avcodec_send_frame(context, frame) < 0) {
        return packets;
    }
    while (avcodec_receive_packet(context, packet) == 0) {
        // The bytes are copied out because the unref below releases the packet's buffer.
        packets.push_back({QByteArray(reinterpret_cast<const char*>(packet->data), packet->size),
                           (packet->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(packet);
    }
    return packets;
}
