/*
 * Turns a fixed-length record into one typed event, or into none. Byte 0 selects the kind, byte 1
 * must be zero, bytes 2 to 9 hold a touch's x, y, width and height, and bytes 10 and 11 hold a key
 * code.
 */
#include "media/PhonePreviewEvent.h"

#include <QtEndian>

namespace {

constexpr std::uint16_t wakeUpKeyCode = 224;

// Does no bounds check: the length test in parse must come first. The highest offset used is 10,
// which reads bytes 10 and 11.
std::uint16_t field(const QByteArray& record, int offset) {
    return qFromBigEndian<std::uint16_t>(record.constData() + offset);
}

bool zeroFrom(const QByteArray& record, int from, int to) {
    for (int i = from; i < to; ++i) {
        if (record[i] != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<PhonePreviewEvent> PhonePreviewEvent::parse(const QByteArray& record) {
    if (record.size() != recordLength || record[1] != 0) {
        return std::nullopt;
    }
    const auto kind = static_cast<std::uint8_t>(record[0]);
    const std::uint16_t keyCode = field(record, 10);
    switch (kind) {
    case 0:
    case 1:
    case 2: {
        const TouchPosition position{field(record, 2), field(record, 4), field(record, 6),
                                     field(record, 8)};
        // Coordinates count from zero, so in a picture 480 wide x may be 0 to 479.
        if (keyCode != 0 || position.width == 0 || position.height == 0 ||
            position.x >= position.width || position.y >= position.height) {
            return std::nullopt;
        }
        return PhonePreviewEvent{Touch{static_cast<TouchAction>(kind), position}};
    }
    case 4:
        // Tested before templeKey, which has no case for 224 and would turn the wake-up into a
        // rejected record.
        if (keyCode == wakeUpKeyCode) {
            return PhonePreviewEvent{Wake{}};
        }
        if (const auto key = templeKey(keyCode)) {
            return PhonePreviewEvent{Temple{*key}};
        }
        return std::nullopt;
    case 5:
        if (!zeroFrom(record, 2, recordLength)) {
            return std::nullopt;
        }
        return PhonePreviewEvent{MenuState{}};
    case 6:
        if (!zeroFrom(record, 2, 10) || (keyCode != static_cast<std::uint16_t>(TempleKey::left) &&
                                         keyCode != static_cast<std::uint16_t>(TempleKey::right))) {
            return std::nullopt;
        }
        return PhonePreviewEvent{Swipe{static_cast<TempleKey>(keyCode)}};
    default:
        return std::nullopt;
    }
}
