/*
 * Turns a scrcpy video stream, fed in chunks of any length, into a list of pictures with their
 * timestamps. feed() collects bytes, reads the header once and then takes whole packets off the
 * front. A size announcement makes resetDecoder() build a fresh H.264 context, so one has to come
 * before the first media packet. decode() then appends each finished picture to frames. The first
 * error sticks: later calls to feed() return false at once.
 */
#include "ScrcpyStreamDecoder.h"

#include <QtEndian>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

ScrcpyStreamDecoder::ScrcpyStreamDecoder(bool withHeader)
    : needsHeader(withHeader), picture(av_frame_alloc()), packet(av_packet_alloc()) {}

ScrcpyStreamDecoder::~ScrcpyStreamDecoder() {
    avcodec_free_context(&context);
    av_frame_free(&picture);
    av_packet_free(&packet);
}

void ScrcpyStreamDecoder::resetDecoder() {
    avcodec_free_context(&context);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    context = avcodec_alloc_context3(codec);
    // Low delay keeps the decoder from holding pictures back. decode() gives an exposure to
    // whatever comes out after its packet, so a late picture would get the wrong one.
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    avcodec_open2(context, codec, nullptr);
}

bool ScrcpyStreamDecoder::feed(const QByteArray& bytes) {
    if (!error.isEmpty()) {
        return false;
    }
    pending += bytes;
    qsizetype offset = 0;
    const auto* data = reinterpret_cast<const uchar*>(pending.constData());
    if (needsHeader) {
        // One dummy byte, 64 bytes of device name and 4 of codec id.
        if (pending.size() < 69) {
            return true;
        }
        if (data[0] != 0) {
            error = QStringLiteral("dummy byte is not 0");
            return false;
        }
        const QByteArray name = pending.mid(1, 64);
        deviceName = QString::fromUtf8(name.left(name.indexOf('\0') < 0 ? 64 : name.indexOf('\0')));
        codec = pending.mid(65, 4);
        offset = 69;
        needsHeader = false;
    }
    while (pending.size() - offset >= 12) {
        const quint64 flags = qFromBigEndian<quint64>(data + offset);
        const quint32 size = qFromBigEndian<quint32>(data + offset + 8);
        // Bit 63 marks a size announcement without payload: the low 32 bits are the width and the
        // size field is the height. For 480x640 the fields are 0x80000000000001E0 and 0x280.
        if (flags >> 63) {
            announcedSizes.emplace_back(int(flags & 0xFFFFFFFF), int(size));
            configuration.clear();
            resetDecoder();
            offset += 12;
            continue;
        }
        if (announcedSizes.empty() || size == 0 || size > 0x800000) {
            error = QStringLiteral("bad packet header");
            return false;
        }
        // The offset stays at this packet's header, so it is parsed again once more bytes have
        // come.
        if (pending.size() - offset - 12 < qsizetype(size)) {
            break;
        }
        QByteArray payload = pending.mid(offset + 12, size);
        offset += 12 + size;
        if (flags & (quint64(1) << 62)) {
            configuration = payload;
            continue;
        }
        std::optional<qint64> exposure;
        if (flags & (quint64(1) << 60)) {
            exposure = qFromBigEndian<qint64>(payload.constData());
            payload.remove(0, 8);
        }
        // The mask clears the four flag bits and leaves a 60-bit timestamp.
        if (!decode(configuration + payload, qint64(flags & 0x0FFFFFFFFFFFFFFF), exposure)) {
            return false;
        }
        configuration.clear(); // sent once, in front of the first frame after it
    }
    // Consumed bytes are dropped only after the loop, because data points into this buffer.
    pending.remove(0, offset);
    return true;
}

bool ScrcpyStreamDecoder::decode(const QByteArray& accessUnit, qint64 pts,
                                 std::optional<qint64> exposure) {
    av_new_packet(packet, int(accessUnit.size()));
    memcpy(packet->data, accessUnit.constData(), size_t(accessUnit.size()));
    packet->pts = pts;
    const int sent = avcodec_send_packet(context, packet);
    av_packet_unref(packet);
    if (sent < 0) {
        error = QStringLiteral("decoder refused a packet: %1").arg(sent);
        return false;
    }
    while (avcodec_receive_frame(context, picture) == 0) {
        // swscale's vector code may write past the end of rows whose width is not a multiple of
        // its block, so it writes into a padded picture.
        QImage padded((picture->width + 31) & ~31, picture->height + 1, QImage::Format_RGB32);
        SwsContext* converter = sws_getContext(
            picture->width, picture->height, AVPixelFormat(picture->format), picture->width,
            picture->height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
        uint8_t* target[] = {padded.bits()};
        const int stride[] = {int(padded.bytesPerLine())};
        sws_scale(converter, picture->data, picture->linesize, 0, picture->height, target, stride);
        sws_freeContext(converter);
        frames.push_back(
            {padded.copy(0, 0, picture->width, picture->height), picture->pts, exposure});
        av_frame_unref(picture);
    }
    return true;
}
