/*
 * Cuts a byte stream that arrives in arbitrary chunks into a header, size announcements and
 * frames, and passes each on through the handlers. parse appends to pending, checks the header
 * once, then consumes whole packets until the rest is too short. A size announcement must come
 * before the first frame. Payloads point into pending, so a handler must not call parse again from
 * within its call. reportDisplayMode, reportDeviceName and resizing may be left empty, while
 * resized, reportInfo and decode are called unchecked.
 */
#include "track/VideoStreamParser.h"

#include "track/TrackError.h"

#include <QStringDecoder>
#include <QtEndian>

namespace {

constexpr std::uint64_t sizeAnnouncementBit = 1ULL << 63;
constexpr std::uint64_t cameraStampBit = 1ULL << 60;
constexpr std::uint32_t codecH264 = 0x68323634;

// The text of `bytes`, or empty when they are no valid UTF-8 (nothing is replaced).
QString strictUtf8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    return decoder.hasError() ? QString() : text;
}

} // namespace

VideoStreamParser::VideoStreamParser(ScrcpyVideoSource source, bool hasPoseFeed, Handlers handlers)
    : source(std::move(source)), hasPoseFeed(hasPoseFeed), handlers(std::move(handlers)) {}

void VideoStreamParser::parse(const QByteArray& chunk, std::uint64_t arrival) {
    pending += chunk;
    const char* bytes = pending.constData();
    const qsizetype total = pending.size();
    qsizetype offset = 0;

    if (needsHeader) {
        if (total < headerSize) {
            return;
        }
        // Byte 0 must be zero, bytes 1 to 64 hold the name and bytes 65 to 68 the codec, which
        // makes the 69 of headerSize.
        if (bytes[0] != 0 || qFromBigEndian<quint32>(bytes + 65) != codecH264) {
            throw TrackError{QStringLiteral("未收到 H.264 视频握手")};
        }
        // The name ends at its first zero byte; one of all 64 bytes has none.
        const QByteArrayView field(bytes + 1, 64);
        const qsizetype end = field.indexOf('\0');
        const QByteArrayView nameBytes = end < 0 ? field : field.first(end);
        if (source.kind == ScrcpyVideoSource::Kind::screen) {
            if (handlers.reportDisplayMode) {
                handlers.reportDisplayMode(GlassesDisplayMode(QString::fromUtf8(nameBytes)));
            }
            if (handlers.reportDeviceName) {
                handlers.reportDeviceName(strictUtf8(nameBytes));
            }
        }
        offset = headerSize;
        needsHeader = false;
    }

    while (total - offset >= packetHeaderSize) {
        const auto stampAndFlags = qFromBigEndian<quint64>(bytes + offset);
        const auto size = qFromBigEndian<quint32>(bytes + offset + 8);
        if (stampAndFlags & sizeAnnouncementBit) {
            if (handlers.resizing) {
                handlers.resizing();
            }
            // The cast keeps the low 32 bits and so drops the flag: 0x8000000000000780 with a size
            // field of 1080 gives 1920 × 1080.
            width_ = static_cast<std::uint32_t>(stampAndFlags);
            height_ = size;
            const auto valid = [](std::uint32_t v) { return v >= 1 && v <= maximumDimension; };
            if (!valid(width_) || !valid(height_)) {
                throw TrackError{QStringLiteral("视频尺寸无效")};
            }
            handlers.resized();
            handlers.reportInfo(QStringLiteral("%1 format=%2x%3 target=%4bps")
                                    .arg(source.word())
                                    .arg(width_)
                                    .arg(height_)
                                    .arg(source.bitRate()));
            offset += packetHeaderSize;
            continue;
        }
        // A width of 0 means that no size announcement has come yet, so a frame is refused.
        if (size < 1 || size > maximumFrameSize || width_ == 0) {
            throw TrackError{QStringLiteral("视频帧标头无效")};
        }
        // offset still points at the packet's header here, so the header stays in pending and is
        // read again with the next chunk.
        if (total - offset - packetHeaderSize < qsizetype(size)) {
            break;
        }
        offset += packetHeaderSize;
        std::optional<std::int64_t> exposure;
        qsizetype skip = 0;
        if (hasPoseFeed && (stampAndFlags & cameraStampBit)) {
            // Eight bytes of stamp and at least one of payload.
            if (size < 9) {
                throw TrackError{QStringLiteral("相机时间戳无效")};
            }
            const auto stamp = qFromBigEndian<qint64>(bytes + offset);
            // A negative stamp gives no exposure, but its 8 bytes are still skipped.
            if (stamp >= 0) {
                exposure = stamp;
            }
            skip = 8;
        }
        const QByteArrayView payload(bytes + offset + skip, qsizetype(size) - skip);
        offset += size;
        handlers.decode(payload, stampAndFlags, exposure, arrival);
    }
    // Fully consumed, the buffer goes: the next chunk is then shared, not copied, when it
    // starts a packet.
    if (offset == total) {
        pending.clear();
    } else {
        pending.remove(0, offset);
    }
}
