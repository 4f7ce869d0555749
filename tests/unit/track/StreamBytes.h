#pragma once

#include <QByteArray>
#include <cstdint>

// Builders for the scrcpy video stream as the server writes it.
namespace StreamBytes {

QByteArray header(const QByteArray& deviceName, const QByteArray& codec = "h264");
QByteArray sizeAnnouncement(std::uint32_t width, std::uint32_t height);
QByteArray packet(std::uint64_t stampAndFlags, const QByteArray& payload);
QByteArray packetHeader(std::uint64_t stampAndFlags, std::uint32_t size);
QByteArray int64(std::int64_t value);

} // namespace StreamBytes
