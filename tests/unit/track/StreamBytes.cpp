/*
 * Builds stream pieces byte by byte, with numbers in big-endian order; packets and size
 * announcements share one 12-byte header.
 */
#include "StreamBytes.h"

#include <QtEndian>

namespace StreamBytes {

QByteArray header(const QByteArray& deviceName, const QByteArray& codec) {
    QByteArray bytes(1, '\0');
    // Cut or zero-padded to 64 bytes; with the leading byte and a four-letter codec the header is
    // 69 bytes.
    bytes += deviceName.left(64).leftJustified(64, '\0');
    bytes += codec;
    return bytes;
}

QByteArray packetHeader(std::uint64_t stampAndFlags, std::uint32_t size) {
    QByteArray bytes(12, '\0');
    qToBigEndian<quint64>(stampAndFlags, bytes.data());
    qToBigEndian<quint32>(size, bytes.data() + 8);
    return bytes;
}

QByteArray sizeAnnouncement(std::uint32_t width, std::uint32_t height) {
    // Bit 63 marks an announcement; the height takes the place of the payload size.
    return packetHeader((1ULL << 63) | width, height);
}

QByteArray packet(std::uint64_t stampAndFlags, const QByteArray& payload) {
    return packetHeader(stampAndFlags, std::uint32_t(payload.size())) + payload;
}

QByteArray int64(std::int64_t value) {
    QByteArray bytes(8, '\0');
    qToBigEndian<qint64>(value, bytes.data());
    return bytes;
}

} // namespace StreamBytes
